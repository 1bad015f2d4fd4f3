// A fake UEFI firmware for host tests: a system table whose boot services,
// runtime services and protocols are plain C++ over inspectable state.
//
// One fake is active at a time; constructing it stores its table in
// `system_table`, so the stub's code runs on it unchanged. Every service and
// protocol member counts its calls and can be made to fail with a chosen
// status, by name ("AllocatePool", "Gop.QueryMode", ...) or by the global
// call number. Names: boot and runtime services by their UEFI names;
// protocol members as "ConOut.OutputString", "ConIn.ReadKeyStroke",
// "Gop.QueryMode", "Gop.SetMode", "Fs.OpenVolume", "File.Open",
// "File.Close", "File.Read", "File.GetInfo", "Rng.GetRNG",
// "Tcg2.GetEventLog", "PciIo.GetLocation", "PciIo.Pci.Read",
// "PciIo.Pci.Write", "LoadFile2.LoadFile".
//
// Memory: the map is a list of descriptors in the order the test gives
// them (the firmware's order, not necessarily sorted). Regions added with
// add_region are bookkeeping only; add_backed_region gives conventional
// memory that host code may really use, placed below 4 GiB so that its
// addresses survive the stub's 32-bit view. Pool blocks lie below 4 GiB too.
// Unallocated backed pages, the gaps between pool blocks and freed pool
// blocks are poisoned under ASan.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "uefi/firmware/system_table.h"

namespace fake {

struct PoolBlock {
  EfiMemoryType type;
  size_t size;
  unsigned call_number = 0;  // of the AllocatePool that made it
};

// An AllocatePages call as the stub made it, failed ones included.
struct PageRequest {
  unsigned call_number;
  EfiAllocateType type;
  EfiMemoryType memory_type;
  uint64_t pages;
  uint64_t address;  // the address or maximum asked for
};

struct Key {
  uint16_t scan_code;
  char16_t unicode_char;
};

struct Event {
  uint32_t type = 0;
  bool armed = false;
  uint64_t trigger_100ns = 0;
};

struct GraphicsOutput {
  EfiGraphicsOutputProtocol protocol{};
  EfiGraphicsOutputProtocolMode mode{};
  EfiGraphicsOutputModeInformation info{};  // what mode.Info points at
  std::vector<EfiGraphicsOutputModeInformation> modes;
  EfiHandle handle = nullptr;
  unsigned set_mode_calls = 0;
  // What a successful QueryMode hands back: SizeOfInfo, and that many
  // bytes of the record in a pool block of exactly that size; no record
  // at all when query_gives_no_info is set.
  EfiUintn query_info_size = sizeof(EfiGraphicsOutputModeInformation);
  bool query_gives_no_info = false;
  // What a successful SetMode leaves in mode: SizeOfInfo, with Info
  // pointing at that many bytes of the new mode's record (a block of
  // exactly that size when short); no record when set_mode_gives_no_info.
  EfiUintn set_mode_info_size = sizeof(EfiGraphicsOutputModeInformation);
  bool set_mode_gives_no_info = false;
  std::unique_ptr<uint8_t[]> short_info;
};

struct PciDevice {
  EfiPciIoProtocol protocol{};
  EfiHandle handle = nullptr;
  uint32_t segment = 0, bus = 0, device = 0, function = 0;
  uint8_t config[256] = {};
  unsigned config_writes = 0;
  uint16_t config_word(uint32_t offset) const {
    return static_cast<uint16_t>(config[offset] | config[offset + 1] << 8);
  }
};

struct File {
  std::vector<uint8_t> data;
  std::optional<uint64_t> reported_size;  // FileSize in GetInfo, when not data.size()
  size_t max_read = 0;                    // bytes per Read at most, 0 = all
  size_t read_overstates = 0;             // added to the count that Read reports
  bool directory = false;                 // GetInfo gives EFI_FILE_DIRECTORY
  bool opens_as_none = false;             // Open succeeds with a null file
  // GetInfo succeeds having written and reported only this many bytes of
  // the record, when set.
  std::optional<size_t> info_size = std::nullopt;
};

struct EventLog {
  EfiStatus status = EFI_SUCCESS;
  EfiPhysicalAddress location = 0;
  EfiPhysicalAddress last_entry = 0;
};

struct VirtualMapCall {
  EfiUintn map_size;
  EfiUintn descriptor_size;
  uint32_t descriptor_version;
  std::vector<uint8_t> descriptors;
};

class FakeFirmware {
 public:
  explicit FakeFirmware(uint32_t descriptor_size = 48);
  ~FakeFirmware();
  FakeFirmware(const FakeFirmware&) = delete;
  FakeFirmware& operator=(const FakeFirmware&) = delete;

  EfiSystemTable* table() { return &system_table_; }
  EfiHandle image_handle() const { return image_handle_; }
  EfiLoadedImageProtocol* loaded_image() { return &loaded_image_; }

  // Failure injection. nth = 0 fails every call of the service, else only
  // its nth call (1-based).
  void fail(const std::string& service, EfiStatus status, unsigned nth = 0);
  void fail_call_number(unsigned call_number, EfiStatus status);
  void clear_failures();
  unsigned calls(const std::string& service) const;
  unsigned call_count() const { return call_count_; }
  const std::vector<std::string>& call_log() const { return call_log_; }
  void clear_calls();
  // Runs before every service, after it is counted (may change the map).
  std::function<void(const std::string& service, unsigned call_number)> before_call;

  // Pool.
  const std::map<void*, PoolBlock>& pool_blocks() const { return pool_; }
  unsigned bad_frees() const { return bad_frees_; }
  bool pool_changes_map = false;  // every AllocatePool/FreePool changes the key
  // The size of every AllocatePool call that was not failed on purpose.
  const std::vector<size_t>& pool_requests() const { return pool_requests_; }

  // Memory map and pages.
  void add_region(EfiMemoryType type, uint64_t start, uint64_t pages, uint64_t attribute = 0);
  uint64_t add_backed_region(uint64_t pages, uint64_t alignment = EFI_PAGE_SIZE);
  // Host memory below 4 GiB that the firmware owns (outside the map): for
  // tables, logs and trees the stub reads through 32-bit addresses.
  void* firmware_memory(size_t bytes);
  std::vector<EfiMemoryDescriptor> memory_map() const { return regions_; }
  const std::set<uint64_t>& allocated_pages() const { return pages_; }
  const std::vector<PageRequest>& page_requests() const { return page_requests_; }
  EfiUintn map_key() const { return map_key_; }
  void change_map() { ++map_key_; }
  uint32_t descriptor_size() const { return descriptor_size_; }
  bool too_small_sets_descriptor_size = true;
  // Added to the map size that a successful GetMemoryMap reports (the map
  // written stays the real one): a firmware that claims more than it was
  // given room for.
  EfiUintn map_size_overstates = 0;

  // When set, answers GetMemoryMap in place of the map (after the call is
  // counted and failures applied): a firmware whose answers lie.
  std::function<EfiStatus(EfiUintn* size, EfiMemoryDescriptor* map, EfiUintn* key,
                          EfiUintn* descriptor_size, uint32_t* version)>
      memory_map_provider;

  // Configuration tables.
  void add_configuration_table(const EfiGuid& guid, void* table);
  void* configuration_table(const EfiGuid& guid) const;
  size_t configuration_table_count() const { return config_.size(); }

  // Handles and protocols.
  EfiHandle add_handle();
  // A null interface is found by HandleProtocol and handed back as null.
  void add_protocol(EfiHandle handle, const EfiGuid& guid, void* interface);
  // Added to the size that a LocateHandle which fills the buffer reports
  // (the handles written stay the real ones): a firmware that claims more
  // than it was given room for.
  EfiUintn handle_list_overstates = 0;
  // From now on HandleProtocol and LocateProtocol succeed with a null
  // interface for the protocol on every handle that carries it; the fake's
  // own devices keep working.
  void hand_out_null_interface(const EfiGuid& guid) { null_interfaces_.push_back(guid); }
  void set_load_options(const std::vector<uint8_t>& bytes);
  void set_load_options(const std::u16string& text);  // without a terminating 0 unit
  GraphicsOutput& add_graphics_output(std::vector<EfiGraphicsOutputModeInformation> modes,
                                      uint32_t current_mode, bool console_tag = false,
                                      EfiPhysicalAddress frame_buffer = 0x80000000);
  void add_file(const std::u16string& name, File file);  // on the image's device
  bool open_volume_gives_no_root = false;  // OpenVolume succeeds with a null root
  void add_rng(bool raw_supported = true, bool default_supported = true);
  void add_tcg2(std::map<uint32_t, EventLog> logs);
  PciDevice& add_pci_device(uint32_t bus, uint16_t class_word, uint16_t command = 0);
  void add_initrd(std::vector<uint8_t> data);  // Load File 2 on the initrd media path
  // When set, answers LoadFile in place of the disk (after the call is
  // counted and failures applied): a provider that lies.
  std::function<EfiStatus(EfiUintn* size, void* buffer)> initrd_provider;
  const std::vector<EfiHandle>& disconnected() const { return disconnected_; }
  unsigned open_files() const { return static_cast<unsigned>(open_files_.size()); }
  const std::vector<uint8_t>& rng_calls_algorithms() const { return rng_algorithms_; }

  // Console.
  void remove_con_in();
  void push_key(Key key) { keys_.push_back(key); }
  const std::u16string& console() const { return console_; }
  std::string console_utf8() const;
  const std::vector<std::u16string>& console_writes() const { return console_writes_; }
  void clear_console();

  // Variables.
  void set_variable(const std::u16string& name, const EfiGuid& guid, uint32_t attributes,
                    std::vector<uint8_t> data);

  // Events and time.
  size_t live_events() const { return events_.size(); }
  uint64_t stalled_microseconds() const { return stalled_us_; }
  uint64_t waited_100ns() const { return waited_100ns_; }

  // Leaving boot services.
  bool exited() const { return exited_; }
  unsigned calls_after_exit() const { return calls_after_exit_; }
  const std::vector<VirtualMapCall>& virtual_map_calls() const { return virtual_map_calls_; }

  // Everything the stub still holds: pool blocks, pages, open files and
  // events, one line each; empty when nothing is held.
  std::string holdings() const;

  // For the service thunks.
  static FakeFirmware& active();
  std::optional<EfiStatus> enter(const char* service, bool boot_service = true);

 private:
  struct Handle {
    std::vector<std::pair<EfiGuid, void*>> protocols;
  };
  struct Variable {
    std::u16string name;
    EfiGuid guid;
    uint32_t attributes;
    std::vector<uint8_t> data;
  };
  struct Failure {
    std::string service;
    unsigned nth;
    EfiStatus status;
  };
  struct Backing {
    void* base;
    size_t length;
  };
  struct OpenFile {
    EfiFileProtocol protocol;
    const File* file;  // null: the root directory
    size_t position;
  };

  friend struct Services;

  void refresh_configuration();
  Handle* find_handle(EfiHandle handle);
  // Where the handle keeps the protocol's interface (which may itself be
  // null), or null when it has no such protocol.
  void* const* find_protocol_slot(EfiHandle handle, const EfiGuid& guid);
  void* find_protocol(EfiHandle handle, const EfiGuid& guid);
  // What the services hand out for an interface of the protocol.
  void* handed_out(const EfiGuid& guid, void* interface) const;
  std::vector<EfiHandle> handles_with(const EfiGuid& guid) const;
  EfiStatus allocate_pages(EfiAllocateType type, EfiMemoryType memory_type, uint64_t pages,
                           uint64_t* address);
  EfiStatus free_pages(uint64_t address, uint64_t pages);
  void set_range_type(uint64_t start, uint64_t pages, uint32_t type);
  void poison(uint64_t start, uint64_t pages, bool poisoned);
  void* map_low(size_t length);
  void* pool_allocate(size_t size);
  void pool_release(void* block, size_t size);

  EfiSystemTable system_table_{};
  EfiBootServices boot_{};
  EfiRuntimeServices runtime_{};
  EfiSimpleTextOutputProtocol con_out_{};
  EfiSimpleTextInputProtocol con_in_{};
  EfiLoadedImageProtocol loaded_image_{};
  EfiSimpleFileSystemProtocol file_system_{};
  EfiRngProtocol rng_{};
  EfiTcg2Protocol tcg2_{};
  EfiLoadFile2Protocol load_file2_{};
  std::unique_ptr<Event> key_event_;
  EfiHandle image_handle_ = nullptr;
  EfiHandle device_handle_ = nullptr;

  uint32_t descriptor_size_;
  EfiUintn map_key_ = 1;
  std::vector<EfiMemoryDescriptor> regions_;
  std::set<uint64_t> pages_;
  std::vector<PageRequest> page_requests_;
  std::vector<Backing> backings_;

  std::map<void*, PoolBlock> pool_;
  uint8_t* pool_arena_ = nullptr;
  uint8_t* pool_end_ = nullptr;
  uint8_t* pool_next_ = nullptr;
  unsigned bad_frees_ = 0;
  std::vector<size_t> pool_requests_;

  std::vector<EfiConfigurationTable> config_;
  std::map<EfiHandle, Handle> handles_;
  std::vector<std::unique_ptr<char>> handle_storage_;
  std::unique_ptr<uint8_t[]> load_options_;

  std::vector<std::unique_ptr<GraphicsOutput>> graphics_;
  std::vector<std::unique_ptr<PciDevice>> pci_;
  std::map<std::u16string, File> files_;
  std::vector<std::unique_ptr<OpenFile>> open_files_;
  bool rng_raw_ = true, rng_default_ = true;
  uint8_t rng_next_ = 0;
  std::vector<uint8_t> rng_algorithms_;  // 1 raw, 0 default, 2 other, per call
  std::map<uint32_t, EventLog> tcg2_logs_;
  std::vector<uint8_t> initrd_;
  std::vector<uint8_t> initrd_path_;
  std::vector<EfiHandle> disconnected_;
  std::vector<EfiGuid> null_interfaces_;

  std::u16string console_;
  std::vector<std::u16string> console_writes_;
  std::vector<Key> keys_;
  std::vector<Variable> variables_;
  std::set<Event*> events_;
  uint64_t stalled_us_ = 0;
  uint64_t waited_100ns_ = 0;

  bool exited_ = false;
  unsigned calls_after_exit_ = 0;
  std::vector<VirtualMapCall> virtual_map_calls_;

  std::vector<Failure> failures_;
  std::map<unsigned, EfiStatus> call_failures_;
  std::map<std::string, unsigned> calls_;
  std::vector<std::string> call_log_;
  unsigned call_count_ = 0;
};

// UTF-16 to UTF-8 for comparing captured console text (lone surrogates as
// U+FFFD).
std::string to_utf8(const std::u16string& text);

}  // namespace fake
