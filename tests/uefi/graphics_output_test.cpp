// Choice of the Graphics Output device and mode, the mode list and its key
// wait, on the fake firmware().

#include "uefi/graphics/graphics_output.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/uefi/graphics_modes.h"
#include "uefi/cmdline/boot_options.h"
#include "uefi/cmdline/video_request.h"
#include "uefi/firmware/guid.h"
#include "uefi/firmware/system_table.h"
#include "uefi/testing/fake_firmware.h"

namespace {

using Info = EfiGraphicsOutputModeInformation;

constexpr EfiPixelBitmask MASKS_565 = {0xF800, 0x07E0, 0x001F, 0};
constexpr EfiPixelBitmask NO_MASKS = {0, 0, 0, 0};
constexpr uint32_t PIXEL_FORMAT_NEGATIVE = 0xFFFFFFFF;

uint32_t u32_at(const FrameBufferRecord& r, uint32_t offset) {
  return uint32_t{r.bytes[offset]} | uint32_t{r.bytes[offset + 1]} << 8 |
         uint32_t{r.bytes[offset + 2]} << 16 | uint32_t{r.bytes[offset + 3]} << 24;
}

uint16_t u16_at(const FrameBufferRecord& r, uint32_t offset) {
  return static_cast<uint16_t>(r.bytes[offset] | r.bytes[offset + 1] << 8);
}

VideoRequest request(uint32_t kind, uint32_t mode_or_width = 0, uint32_t height = 0,
                     int32_t pixel_format = VIDEO_ANY_PIXEL_FORMAT, uint8_t depth = 0) {
  return VideoRequest{kind, mode_or_width, height, pixel_format, depth};
}

std::string error_line(const char* text) {
  return std::string("EFI stub: ERROR: ") + text + "\r\n";
}

TEST(ModePixelDepth, FormatsAndMasks) {
  struct Case {
    uint32_t format;
    EfiPixelBitmask masks;
    uint8_t depth;
  };
  const Case cases[] = {
      {PixelRedGreenBlueReserved8BitPerColor, NO_MASKS, 32},
      {PixelBlueGreenRedReserved8BitPerColor, MASKS_565, 32},
      {PixelBltOnly, NO_MASKS, 32},
      {PixelBitMask, MASKS_565, 16},
      {PixelBitMask, {0x0000FF, 0x00FF00, 0xFF0000, 0}, 24},
      {PixelBitMask, {0xFF0000, 0x0000FF, 0, 0x00FF00}, 24},  // order does not matter
      {PixelBitMask, {0x0000FF, 0, 0xFF0000, 0}, 24},         // the gap counts
      {PixelBitMask, {0, 0, 0, 0xFF000000}, 8},
      {PixelBitMask, NO_MASKS, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mode_pixel_depth(c.format, c.masks), c.depth)
        << c.format << " " << std::hex
        << (c.masks.RedMask | c.masks.GreenMask | c.masks.BlueMask | c.masks.ReservedMask);
  }
}

class GraphicsOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    video_request = VideoRequest{};
    boot_options = BootOptions{};
  }
  void TearDown() override {
    video_request = VideoRequest{};
    boot_options = BootOptions{};
  }

  // The handle-list size as the entry asks for it.
  EfiUintn list_size() {
    EfiUintn size = 0;
    EXPECT_EQ(boot_services()->LocateHandle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr,
                                            &size, nullptr),
              EFI_BUFFER_TOO_SMALL);
    return size;
  }

  // Runs on a cleared record; the calls and the console start empty.
  EfiStatus run(EfiUintn size) {
    record = FrameBufferRecord{};
    const EfiStatus status =
        configure_graphics_output(&record, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, size);
    // The handle list and every mode information are released on each path.
    EXPECT_EQ(firmware().holdings(), "");
    EXPECT_EQ(firmware().bad_frees(), 0u);
    return status;
  }

  EfiStatus configure() {
    const EfiUintn size = list_size();
    firmware().clear_calls();
    return run(size);
  }

  fake::GraphicsOutput& device(std::vector<Info> modes, uint32_t current, bool tagged = false,
                               EfiPhysicalAddress frame_buffer = 0x80000000) {
    return firmware().add_graphics_output(std::move(modes), current, tagged, frame_buffer);
  }

  fake::FakeFirmware& firmware() { return *firmware_; }

  // A new firmware for the next case of a table.
  fake::FakeFirmware& fresh() {
    firmware_.reset();
    firmware_ = std::make_unique<fake::FakeFirmware>();
    return *firmware_;
  }

  std::unique_ptr<fake::FakeFirmware> firmware_ = std::make_unique<fake::FakeFirmware>();
  FrameBufferRecord record{};
};

TEST_F(GraphicsOutputTest, DeviceChoice) {
  struct Device {
    uint32_t format;
    bool tagged;
    EfiPixelBitmask masks = {};
  };
  struct Case {
    const char* name;
    std::vector<Device> devices;
    int chosen;  // -1: none
  };
  const Case cases[] = {
      {"first of two untagged", {{0, false}, {1, false}}, 0},
      {"tagged after untagged", {{0, false}, {0, false}, {1, true}}, 2},
      {"unusable tagged one skipped", {{PixelBltOnly, true}, {0, false}}, 1},
      {"only BltOnly", {{PixelBltOnly, false}, {PixelBltOnly, true}}, -1},
      {"formats beyond BltOnly, also negative as signed",
       {{4, true}, {PIXEL_FORMAT_NEGATIVE, true}, {0x80000000, false}, {1, false}},
       3},
      {"bit mask without bits",
       {{PixelBitMask, true, NO_MASKS}, {PixelBitMask, false, MASKS_565}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakeFirmware& fw = fresh();
    for (size_t i = 0; i < c.devices.size(); ++i) {
      const Device& d = c.devices[i];
      fw.add_graphics_output({mode_info(1024, 768, d.format, d.masks)}, 0, d.tagged,
                             0x10000000 * (i + 1));
    }
    const EfiStatus status = configure();
    EXPECT_EQ(fw.console_utf8(), "");  // the search prints nothing
    if (c.chosen < 0) {
      EXPECT_EQ(status, EFI_NOT_FOUND);
      EXPECT_EQ(record.bytes[FRAME_BUFFER_VIDEO_TYPE], 0);
    } else {
      EXPECT_EQ(status, EFI_SUCCESS);
      EXPECT_EQ(u32_at(record, FRAME_BUFFER_BASE_LOW), 0x10000000u * (c.chosen + 1));
    }
  }
}

TEST_F(GraphicsOutputTest, DevicesWithoutTheProtocolOrModeInformationAreSkipped) {
  device({mode_info(800, 600)}, 0, true, 0x10000000);
  device({mode_info(800, 600)}, 0, true, 0x20000000).mode.Info = nullptr;
  device({mode_info(800, 600)}, 0, true, 0x28000000).mode.SizeOfInfo = sizeof(Info) - 1;
  device({mode_info(800, 600)}, 0, false, 0x30000000);
  const EfiUintn size = list_size();
  firmware().clear_calls();
  firmware().fail("HandleProtocol", EFI_UNSUPPORTED, 1);
  EXPECT_EQ(run(size), EFI_SUCCESS);
  EXPECT_EQ(u32_at(record, FRAME_BUFFER_BASE_LOW), 0x30000000u);
}

// Successes that bring no interface, or no whole mode record, are taken
// as failures of their calls: the handle is skipped, the mode passed over.
TEST_F(GraphicsOutputTest, SuccessWithoutAnInterfaceOrAWholeModeRecordIsAFailure) {
  firmware().add_protocol(firmware().add_handle(), EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr);
  device({mode_info(800, 600)}, 0, false, 0x30000000);
  EXPECT_EQ(configure(), EFI_SUCCESS);
  EXPECT_EQ(u32_at(record, FRAME_BUFFER_BASE_LOW), 0x30000000u);

  struct Case {
    const char* name;
    uint32_t kind;
    bool no_info;
    std::string console;
  };
  const Case cases[] = {
      {"mode request, no record", VIDEO_MODE, true, error_line("Couldn't get mode information")},
      {"mode request, short record", VIDEO_MODE, false,
       error_line("Couldn't get mode information")},
      {"auto, no record", VIDEO_AUTO, true, ""},
      {"auto, short record", VIDEO_AUTO, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakeFirmware& f = fresh();
    fake::GraphicsOutput& g = device({mode_info(800, 600), mode_info(1024, 768)}, 0);
    g.query_gives_no_info = c.no_info;
    g.query_info_size = sizeof(Info) - sizeof(uint32_t);
    video_request = request(c.kind, 1);
    EXPECT_EQ(configure(), EFI_SUCCESS);
    EXPECT_EQ(f.console_utf8(), c.console);
    EXPECT_EQ(g.mode.Mode, 0u);
    EXPECT_EQ(g.set_mode_calls, 0u);
  }
}

// A list size larger than what LocateHandle fills: the rest of the buffer
// is stale pool and must not be taken for handles.
TEST_F(GraphicsOutputTest, WalksOnlyTheHandlesThatWereWritten) {
  device({mode_info(800, 600)}, 0);
  firmware().clear_calls();
  EXPECT_EQ(run(4 * sizeof(EfiHandle)), EFI_SUCCESS);
  EXPECT_EQ(firmware().calls("HandleProtocol"), 2u);  // the protocol and the console tag
}

TEST_F(GraphicsOutputTest, SearchFailuresReturnTheirStatus) {
  device({mode_info(800, 600)}, 0);
  for (const char* service : {"AllocatePool", "LocateHandle"}) {
    SCOPED_TRACE(service);
    const EfiUintn size = list_size();
    firmware().clear_calls();
    firmware().clear_failures();
    firmware().clear_console();
    firmware().fail(service, EFI_OUT_OF_RESOURCES);
    record = FrameBufferRecord{};
    EXPECT_EQ(run(size), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(firmware().console_utf8(), "");
    EXPECT_EQ(record.bytes[FRAME_BUFFER_VIDEO_TYPE], 0);
    firmware().clear_failures();
  }
}

TEST_F(GraphicsOutputTest, ModeNumberRequests) {
  struct Case {
    uint32_t n;
    bool query_fails;
    uint32_t expected;
    std::string console;
    unsigned queries;
  };
  const Case cases[] = {
      {1, false, 1, "", 0},  // the current mode: no firmware call at all
      {3, false, 3, "", 1},
      {0, false, 0, "", 1},
      {4, false, 1, error_line("Requested mode is invalid"), 0},
      {0xFFFFFFFF, false, 1, error_line("Requested mode is invalid"), 0},
      {2, false, 1, error_line("Invalid PixelFormat"), 1},
      {3, true, 1, error_line("Couldn't get mode information"), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    fake::FakeFirmware& f = fresh();
    fake::GraphicsOutput& g = f.add_graphics_output(
        {mode_info(800, 600), mode_info(1024, 768, 1), mode_info(640, 480, PixelBltOnly), mode_info(1280, 1024)}, 1);
    video_request = request(VIDEO_MODE, c.n);
    const EfiUintn size = list_size();
    f.clear_calls();
    if (c.query_fails) f.fail("Gop.QueryMode", EFI_DEVICE_ERROR);
    EXPECT_EQ(run(size), EFI_SUCCESS);
    EXPECT_EQ(g.mode.Mode, c.expected);
    EXPECT_EQ(g.set_mode_calls, c.expected == 1 ? 0u : 1u);
    EXPECT_EQ(f.calls("Gop.QueryMode"), c.queries);
    EXPECT_EQ(f.console_utf8(), c.console);
    EXPECT_EQ(u16_at(record, FRAME_BUFFER_SCREEN_WIDTH), g.modes[c.expected].HorizontalResolution);
  }
}

TEST_F(GraphicsOutputTest, ResolutionRequests) {
  const std::vector<Info> modes = {
      mode_info(1024, 768),                                         // 0
      mode_info(800, 600),                                          // 1
      mode_info(1024, 768, PixelBlueGreenRedReserved8BitPerColor),  // 2
      mode_info(1024, 768, PixelBitMask, MASKS_565),                // 3: depth 16
      mode_info(640, 480, PixelBltOnly),                            // 4
      mode_info(1280, 1024, PixelBitMask, {0xFF, 0, 0xFF0000, 0}),  // 5: depth 24 with a gap
  };
  struct Case {
    uint32_t current;
    uint32_t width, height;
    int32_t format;
    uint8_t depth;
    unsigned failing_query;  // 0 none, else the nth QueryMode fails
    uint32_t expected;
    bool found;
  };
  const Case cases[] = {
      {1, 1024, 768, -1, 0, 0, 0, true},   // lowest match
      {2, 1024, 768, -1, 0, 0, 2, true},   // the current mode matches: kept
      {1, 1024, 768, 1, 0, 0, 2, true},    // bgr
      {1, 1024, 768, 0, 0, 0, 0, true},    // rgb
      {1, 1024, 768, -1, 16, 0, 3, true},  // by depth
      {1, 1024, 768, -1, 32, 0, 0, true},
      {0, 1024, 768, -1, 32, 0, 0, true},
      {1, 1280, 1024, -1, 24, 0, 5, true},
      {1, 1024, 768, -1, 0, 1, 2, true},   // mode 0 cannot be queried: passed over
      {1, 1024, 768, 0, 24, 0, 1, false},  // no rgb mode of depth 24
      {1, 640, 480, -1, 0, 0, 1, false},   // only BltOnly
      {1, 1920, 1080, -1, 0, 0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " format " << c.format
                                      << " depth " << int{c.depth} << " from " << c.current);
    fake::FakeFirmware& f = fresh();
    fake::GraphicsOutput& g = f.add_graphics_output(modes, c.current);
    video_request = request(VIDEO_RESOLUTION, c.width, c.height, c.format, c.depth);
    const EfiUintn size = list_size();
    f.clear_calls();
    if (c.failing_query != 0) f.fail("Gop.QueryMode", EFI_DEVICE_ERROR, c.failing_query);
    EXPECT_EQ(run(size), EFI_SUCCESS);
    EXPECT_EQ(g.mode.Mode, c.expected);
    EXPECT_EQ(g.set_mode_calls, c.expected == c.current ? 0u : 1u);
    EXPECT_EQ(f.console_utf8(), c.found ? "" : error_line("Couldn't find requested mode"));
    if (c.expected == c.current && c.found) {
      EXPECT_EQ(f.calls("Gop.QueryMode"), 0u);
    }
  }
}

TEST_F(GraphicsOutputTest, AutoRequests) {
  struct Case {
    const char* name;
    std::vector<Info> modes;
    uint32_t current;
    uint32_t expected;
  };
  const Case cases[] = {
      {"largest usable area",
       {mode_info(800, 600), mode_info(640, 480), mode_info(1024, 768), mode_info(1920, 1080, PixelBltOnly),
        mode_info(2560, 1600, PixelBitMask, NO_MASKS)},
       1,
       2},
      {"equal area, larger depth",
       {mode_info(1024, 768, PixelBitMask, MASKS_565), mode_info(1024, 768)},
       0,
       1},
      {"full tie keeps the current mode",
       {mode_info(1024, 768), mode_info(1024, 768, 1), mode_info(768, 1024)},
       1,
       1},
      {"tie among others keeps the lower number",
       {mode_info(640, 480), mode_info(768, 1024, 1), mode_info(1024, 768)},
       0,
       1},
      {"smaller depth does not replace",
       {mode_info(1024, 768), mode_info(1024, 768, PixelBitMask, MASKS_565)},
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakeFirmware& f = fresh();
    fake::GraphicsOutput& g = f.add_graphics_output(c.modes, c.current);
    video_request = request(VIDEO_AUTO);
    const EfiUintn size = list_size();
    f.clear_calls();
    EXPECT_EQ(run(size), EFI_SUCCESS);
    EXPECT_EQ(f.console_utf8(), "");
    EXPECT_EQ(g.mode.Mode, c.expected);
    EXPECT_EQ(g.set_mode_calls, c.expected == c.current ? 0u : 1u);
  }
}

TEST_F(GraphicsOutputTest, ListPrintsEveryModeAndKeepsTheMode) {
  fake::GraphicsOutput& g = device(
      {mode_info(800, 600), mode_info(1024, 768, PixelBlueGreenRedReserved8BitPerColor),
       mode_info(640, 480, PixelBitMask, MASKS_565), mode_info(320, 200, PixelBltOnly), mode_info(320, 200, 7),
       mode_info(320, 200, PIXEL_FORMAT_NEGATIVE), mode_info(320, 200, PixelBitMask, NO_MASKS)},
      1);
  video_request = request(VIDEO_LIST);
  boot_options.log_level = 4;  // "quiet" hides none of it
  firmware().push_key({0, u'x'});
  EXPECT_EQ(configure(), EFI_SUCCESS);
  EXPECT_EQ(firmware().console_utf8(),
            "Available graphics modes are 0-6\r\n"
            "  * = current mode\r\n"
            "  - = unusable mode\r\n"
            "Mode   0   : Resolution 800x600-rgb\r\n"
            "Mode   1 * : Resolution 1024x768-bgr\r\n"
            "Mode   2   : Resolution 640x480-16\r\n"
            "Mode   3  -: Resolution 320x200-blt\r\n"
            "Mode   4  -: Resolution 320x200-xxx\r\n"
            "Mode   5  -: Resolution 320x200-xxx\r\n"
            "Mode   6  -: Resolution 320x200-\r\n"
            "\r\n"
            "Press any key to continue (or wait 10 seconds)\r\n");
  EXPECT_EQ(g.mode.Mode, 1u);
  EXPECT_EQ(firmware().calls("Gop.SetMode"), 0u);
  EXPECT_EQ(firmware().calls("ConIn.ReadKeyStroke"), 1u);
  EXPECT_EQ(firmware().stalled_microseconds(), 0u);
  EXPECT_EQ(u16_at(record, FRAME_BUFFER_SCREEN_WIDTH), 1024u);
}

TEST_F(GraphicsOutputTest, ListSkipsModesThatCannotBeQueried) {
  device({mode_info(800, 600), mode_info(1024, 768), mode_info(640, 480)}, 0);
  video_request = request(VIDEO_LIST);
  const EfiUintn size = list_size();
  firmware().clear_calls();
  firmware().fail("Gop.QueryMode", EFI_DEVICE_ERROR, 2);
  EXPECT_EQ(run(size), EFI_SUCCESS);
  const std::string console = firmware().console_utf8();
  EXPECT_NE(console.find("Mode   0 * : Resolution 800x600-rgb\r\nMode   2   : Resolution "),
            std::string::npos)
      << console;
}

TEST_F(GraphicsOutputTest, ListKeyWait) {
  const std::string wait_error = error_line("Unable to read key, continuing in 10 seconds");
  struct Case {
    const char* name;
    bool key;
    bool con_in;
    const char* failing;
    bool error;
    uint64_t waited_100ns;
  };
  const Case cases[] = {
      {"key", true, true, nullptr, false, 0},
      {"timeout", false, true, nullptr, false, 100'000'000},
      {"no console input", false, false, nullptr, true, 0},
      {"wait fails", true, true, "WaitForEvent", true, 0},
      {"read fails", true, true, "ConIn.ReadKeyStroke", true, 0},
      {"timer fails", true, true, "CreateEvent", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakeFirmware& f = fresh();
    fake::GraphicsOutput& g = f.add_graphics_output({mode_info(800, 600), mode_info(1024, 768)}, 0);
    if (c.key) f.push_key({0, u'\r'});
    if (!c.con_in) f.remove_con_in();
    if (c.failing != nullptr) f.fail(c.failing, EFI_DEVICE_ERROR);
    video_request = request(VIDEO_LIST);
    const EfiUintn size = list_size();
    f.clear_calls();
    EXPECT_EQ(run(size), EFI_SUCCESS);  // the timer event is closed as well
    const std::string console = f.console_utf8();
    const std::string tail = "(or wait 10 seconds)\r\n" + (c.error ? wait_error : "");
    ASSERT_GE(console.size(), tail.size());
    EXPECT_EQ(console.substr(console.size() - tail.size()), tail);
    EXPECT_EQ(f.stalled_microseconds(), c.error ? 10'000'000u : 0u);
    EXPECT_EQ(f.waited_100ns(), c.waited_100ns);
    EXPECT_EQ(g.set_mode_calls, 0u);
  }
}

TEST_F(GraphicsOutputTest, FailedSetModeKeepsWhatTheDeviceReports) {
  fake::GraphicsOutput& g = device({mode_info(800, 600), mode_info(1024, 768)}, 0);
  video_request = request(VIDEO_MODE, 1);
  const EfiUintn size = list_size();
  firmware().clear_calls();
  firmware().fail("Gop.SetMode", EFI_DEVICE_ERROR);
  EXPECT_EQ(run(size), EFI_SUCCESS);
  EXPECT_EQ(firmware().console_utf8(), error_line("Failed to set requested mode"));
  EXPECT_EQ(g.mode.Mode, 0u);
  EXPECT_EQ(u16_at(record, FRAME_BUFFER_SCREEN_WIDTH), 800u);
}

// A SetMode success that leaves no whole record of the new mode is a
// failed set, and the device then reports no mode to describe. A record
// longer than ours is whole.
TEST_F(GraphicsOutputTest, SetModeSuccessWithoutAWholeRecordIsAFailedSet) {
  struct Case {
    const char* name;
    bool no_info;
    EfiUintn info_size;
    EfiStatus status;
    std::string console;
  };
  const Case cases[] = {
      {"no record", true, sizeof(Info), EFI_NOT_FOUND, error_line("Failed to set requested mode")},
      {"short record", false, sizeof(Info) - 1, EFI_NOT_FOUND,
       error_line("Failed to set requested mode")},
      {"whole record", false, sizeof(Info), EFI_SUCCESS, ""},
      {"longer record", false, sizeof(Info) + 8, EFI_SUCCESS, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakeFirmware& f = fresh();
    fake::GraphicsOutput& g = device({mode_info(800, 600), mode_info(1024, 768)}, 0);
    g.set_mode_gives_no_info = c.no_info;
    g.set_mode_info_size = c.info_size;
    video_request = request(VIDEO_MODE, 1);
    EXPECT_EQ(configure(), c.status);
    EXPECT_EQ(f.console_utf8(), c.console);
    EXPECT_EQ(g.set_mode_calls, 1u);
    EXPECT_EQ(u16_at(record, FRAME_BUFFER_SCREEN_WIDTH), c.status == EFI_SUCCESS ? 1024u : 0u);
  }
}

// No mode to list or query, or a current mode number past MaxMode: every
// request ends on the mode the device reports, without a query past the
// list.
TEST_F(GraphicsOutputTest, DegenerateModeLists) {
  struct Case {
    const char* name;
    std::vector<Info> modes;
    uint32_t current;
    VideoRequest request;
    uint32_t expected;
  };
  const std::vector<Info> none;
  const std::vector<Info> two = {mode_info(800, 600), mode_info(1024, 768)};
  const Case cases[] = {
      {"no modes, mode 0", none, 0, request(VIDEO_MODE, 0), 0},
      {"no modes, mode 1", none, 0, request(VIDEO_MODE, 1), 0},
      {"no modes, resolution", none, 0, request(VIDEO_RESOLUTION, 800, 600), 0},
      {"no modes, auto", none, 0, request(VIDEO_AUTO), 0},
      {"no modes, list", none, 0, request(VIDEO_LIST), 0},
      {"current past the list, same number", two, 5, request(VIDEO_MODE, 5), 5},
      {"current past the list, mode 1", two, 5, request(VIDEO_MODE, 1), 1},
      {"current past the list, resolution", two, 5, request(VIDEO_RESOLUTION, 800, 600), 0},
      {"current past the list, auto", two, 5, request(VIDEO_AUTO), 1},
      {"current past the list, list", two, 5, request(VIDEO_LIST), 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakeFirmware& f = fresh();
    fake::GraphicsOutput& g = f.add_graphics_output(c.modes, c.current);
    g.info = mode_info(640, 480);  // what the firmware reports as current
    video_request = c.request;
    const EfiUintn size = list_size();
    f.clear_calls();
    EXPECT_EQ(run(size), EFI_SUCCESS);
    EXPECT_EQ(g.mode.Mode, c.expected);
    if (c.modes.empty()) {
      EXPECT_EQ(f.calls("Gop.QueryMode"), 0u);
    }
    EXPECT_EQ(f.console_utf8().find(" * :"), std::string::npos);
  }
}

TEST_F(GraphicsOutputTest, InstalledRecordIsFilledInPlace) {
  device({mode_info(1920, 1080)}, 0, true, 0x0000000180000000);
  const EfiUintn size = list_size();
  FrameBufferRecord* installed = install_frame_buffer_record();
  ASSERT_NE(installed, nullptr);
  EXPECT_EQ(configure_graphics_output(installed, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, size),
            EFI_SUCCESS);
  auto* table = static_cast<const FrameBufferRecord*>(
      firmware().configuration_table(FRAME_BUFFER_RECORD_GUID));
  ASSERT_EQ(table, installed);
  EXPECT_EQ(u16_at(*table, FRAME_BUFFER_LINE_LENGTH), 7680u);
  EXPECT_EQ(u32_at(*table, FRAME_BUFFER_BASE_HIGH), 1u);
  EXPECT_EQ(u32_at(*table, FRAME_BUFFER_FLAGS), 3u);
  EXPECT_EQ(firmware().pool_blocks().size(), 1u);  // only the record itself
  remove_frame_buffer_record(installed);
}

TEST_F(GraphicsOutputTest, KeyWait) {
  struct Case {
    const char* name;
    bool key;
    const char* failing;
    EfiStatus expected;
  };
  const Case cases[] = {
      {"key", true, nullptr, EFI_SUCCESS},
      {"timeout", false, nullptr, EFI_TIMEOUT},
      {"CreateEvent fails", true, "CreateEvent", EFI_OUT_OF_RESOURCES},
      {"SetTimer fails", true, "SetTimer", EFI_OUT_OF_RESOURCES},
      {"WaitForEvent fails", true, "WaitForEvent", EFI_OUT_OF_RESOURCES},
      {"ReadKeyStroke fails", true, "ConIn.ReadKeyStroke", EFI_OUT_OF_RESOURCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakeFirmware& f = fresh();
    if (c.key) f.push_key({0x17, u'q'});
    if (c.failing != nullptr) f.fail(c.failing, EFI_OUT_OF_RESOURCES);
    EfiInputKey key{};
    // 500 s: the 100 ns count no longer fits in 32 bits.
    EXPECT_EQ(wait_for_key_with_timeout(500'000'000, &key), c.expected);
    EXPECT_EQ(f.live_events(), 0u);
    if (c.expected == EFI_SUCCESS) {
      EXPECT_EQ(key.ScanCode, 0x17);
      EXPECT_EQ(key.UnicodeChar, u'q');
    }
    if (c.expected == EFI_TIMEOUT) {
      EXPECT_EQ(f.waited_100ns(), 5'000'000'000u);
    }
  }
}

TEST_F(GraphicsOutputTest, KeyWaitWithoutConsoleInputCallsNothing) {
  firmware().remove_con_in();
  firmware().clear_calls();
  EfiInputKey key{};
  EXPECT_EQ(wait_for_key_with_timeout(1000, &key), EFI_UNSUPPORTED);
  EXPECT_EQ(firmware().call_count(), 0u);
}

}  // namespace
