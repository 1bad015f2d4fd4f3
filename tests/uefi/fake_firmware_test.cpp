// The fake firmware itself: later tests of the boot sequence rest on it
// behaving like firmware where the stub relies on it.

#include "uefi/testing/fake_firmware.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

namespace {

using fake::FakeFirmware;

EfiBootServices* bs() { return system_table->BootServices; }

TEST(FakeFirmware, IsReachedThroughTheSystemTable) {
  {
    FakeFirmware firmware;
    EXPECT_EQ(system_table, firmware.table());
    EXPECT_EQ(system_table->Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
  }
  EXPECT_EQ(system_table, nullptr);
}

TEST(FakeFirmware, PoolTracksLeaksAndBadFrees) {
  FakeFirmware firmware;
  void* a = nullptr;
  ASSERT_EQ(bs()->AllocatePool(EfiLoaderData, 24, &a), EFI_SUCCESS);
  EXPECT_EQ(firmware.pool_blocks().at(a).size, 24u);
  EXPECT_NE(firmware.holdings(), "");
  EXPECT_EQ(bs()->FreePool(a), EFI_SUCCESS);
  EXPECT_EQ(bs()->FreePool(a), EFI_INVALID_PARAMETER);
  EXPECT_EQ(firmware.bad_frees(), 1u);
  EXPECT_EQ(firmware.holdings(), "");
}

TEST(FakeFirmware, FailuresByNameAndByCallNumber) {
  FakeFirmware firmware;
  void* p;
  firmware.fail("AllocatePool", EFI_OUT_OF_RESOURCES, 2);
  EXPECT_EQ(bs()->AllocatePool(EfiLoaderData, 1, &p), EFI_SUCCESS);
  EXPECT_EQ(bs()->AllocatePool(EfiLoaderData, 1, &p), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(bs()->AllocatePool(EfiLoaderData, 1, &p), EFI_SUCCESS);
  EXPECT_EQ(firmware.calls("AllocatePool"), 3u);
  firmware.fail_call_number(firmware.call_count() + 2, EFI_DEVICE_ERROR);
  EXPECT_EQ(system_table->ConOut->OutputString(system_table->ConOut, u"x"), EFI_SUCCESS);
  EXPECT_EQ(system_table->ConOut->OutputString(system_table->ConOut, u"y"), EFI_DEVICE_ERROR);
  EXPECT_EQ(firmware.console(), u"x");
  firmware.fail("ConOut.OutputString", EFI_UNSUPPORTED);
  EXPECT_EQ(system_table->ConOut->OutputString(system_table->ConOut, u"z"), EFI_UNSUPPORTED);
  firmware.clear_failures();
  EXPECT_EQ(system_table->ConOut->OutputString(system_table->ConOut, u"z"), EFI_SUCCESS);
}

std::vector<EfiMemoryDescriptor> read_map(uint32_t descriptor_size, EfiUintn* key) {
  EfiUintn size = 0;
  EfiUintn dsize = 0;
  uint32_t version = 0;
  EXPECT_EQ(bs()->GetMemoryMap(&size, nullptr, key, &dsize, &version), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(dsize, descriptor_size);
  std::vector<uint8_t> buffer(size);
  EXPECT_EQ(bs()->GetMemoryMap(&size, reinterpret_cast<EfiMemoryDescriptor*>(buffer.data()), key,
                               &dsize, &version),
            EFI_SUCCESS);
  EXPECT_EQ(version, EFI_MEMORY_DESCRIPTOR_VERSION);
  std::vector<EfiMemoryDescriptor> map;
  for (size_t offset = 0; offset < size; offset += dsize) {
    EfiMemoryDescriptor d;
    memcpy(&d, buffer.data() + offset, sizeof d);
    map.push_back(d);
  }
  return map;
}

TEST(FakeFirmware, PagesSplitTheMapInPlaceAndChangeTheKey) {
  FakeFirmware firmware(48);
  firmware.add_region(EfiBootServicesData, 0x90000000, 16);
  firmware.add_region(EfiConventionalMemory, 0x40000000, 0x10000);  // 256 MiB
  firmware.add_region(EfiRuntimeServicesCode, 0x50000000, 4, EFI_MEMORY_RUNTIME);
  EfiUintn key0;
  EXPECT_EQ(read_map(48, &key0).size(), 3u);

  EfiPhysicalAddress at = 0x40003000;
  ASSERT_EQ(bs()->AllocatePages(AllocateAddress, EfiLoaderData, 0x2200, &at), EFI_SUCCESS);
  EfiPhysicalAddress below = 0x40100000 - 1;
  ASSERT_EQ(bs()->AllocatePages(AllocateMaxAddress, EfiLoaderData, 1, &below), EFI_SUCCESS);
  EXPECT_EQ(below, 0x40002000u);  // the highest fit below the maximum
  EfiPhysicalAddress taken = 0x40004000;
  EXPECT_EQ(bs()->AllocatePages(AllocateAddress, EfiLoaderData, 1, &taken), EFI_NOT_FOUND);

  EfiUintn key1;
  const auto map = read_map(48, &key1);
  EXPECT_NE(key1, key0);
  ASSERT_EQ(map.size(), 5u);
  EXPECT_EQ(map[0].Type, EfiBootServicesData);
  EXPECT_EQ(map[1].Type, EfiConventionalMemory);
  EXPECT_EQ(map[1].NumberOfPages, 2u);
  EXPECT_EQ(map[2].Type, EfiLoaderData);  // both allocations in one descriptor
  EXPECT_EQ(map[2].PhysicalStart, 0x40002000u);
  EXPECT_EQ(map[2].NumberOfPages, 0x2201u);
  EXPECT_EQ(map[4].Attribute, EFI_MEMORY_RUNTIME);

  // Parts of an allocation may be given back; pages never allocated may not.
  EXPECT_EQ(bs()->FreePages(0x40003000, 0x200), EFI_SUCCESS);
  EXPECT_EQ(bs()->FreePages(0x40003000, 1), EFI_NOT_FOUND);
  EXPECT_EQ(firmware.bad_frees(), 1u);
  EXPECT_EQ(bs()->FreePages(0x40203000, 0x2000), EFI_SUCCESS);
  EXPECT_EQ(bs()->FreePages(0x40002000, 1), EFI_SUCCESS);
  EXPECT_TRUE(firmware.allocated_pages().empty());
  EfiUintn key2;
  EXPECT_EQ(read_map(48, &key2).size(), 3u);
}

TEST(FakeFirmware, BackedPagesAreUsableBelow4GiB) {
  FakeFirmware firmware;
  const uint64_t start = firmware.add_backed_region(64, 0x200000);
  EXPECT_EQ(start % 0x200000, 0u);
  EXPECT_LT(start + 64 * EFI_PAGE_SIZE, 0x100000000ull);
  EfiPhysicalAddress address = 0xffffffff;
  ASSERT_EQ(bs()->AllocatePages(AllocateMaxAddress, EfiLoaderData, 2, &address), EFI_SUCCESS);
  memset(reinterpret_cast<void*>(address), 0x5A, 2 * EFI_PAGE_SIZE);
  EXPECT_EQ(bs()->FreePages(address, 2), EFI_SUCCESS);

  auto* table = static_cast<uint8_t*>(firmware.firmware_memory(100));
  EXPECT_LT(reinterpret_cast<uintptr_t>(table) + 100, 0x100000000ull);
  table[99] = 1;
  EXPECT_EQ(firmware.memory_map().size(), 1u);
}

TEST(FakeFirmware, ExitNeedsTheCurrentKey) {
  FakeFirmware firmware;
  firmware.add_region(EfiConventionalMemory, 0x40000000, 16);
  EfiUintn key;
  read_map(firmware.descriptor_size(), &key);
  firmware.change_map();
  EXPECT_EQ(bs()->ExitBootServices(firmware.image_handle(), key), EFI_INVALID_PARAMETER);
  EXPECT_EQ(system_table->RuntimeServices->SetVirtualAddressMap(0, 48, 1, nullptr),
            EFI_UNSUPPORTED);
  read_map(firmware.descriptor_size(), &key);
  EXPECT_EQ(bs()->ExitBootServices(firmware.image_handle(), key), EFI_SUCCESS);
  EXPECT_TRUE(firmware.exited());
  EXPECT_EQ(system_table->RuntimeServices->SetVirtualAddressMap(0, 48, 1, nullptr), EFI_SUCCESS);
  EXPECT_EQ(firmware.virtual_map_calls().size(), 1u);
  EXPECT_EQ(firmware.calls_after_exit(), 0u);
  bs()->Stall(1);
  EXPECT_EQ(firmware.calls_after_exit(), 1u);
}

TEST(FakeFirmware, HandlesAndProtocols) {
  FakeFirmware firmware;
  EfiUintn size = 0;
  EXPECT_EQ(bs()->LocateHandle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &size,
                               nullptr),
            EFI_NOT_FOUND);
  firmware.add_graphics_output({EfiGraphicsOutputModeInformation{0, 800, 600, PixelBlueGreenRedReserved8BitPerColor, {}, 800}}, 0);
  firmware.add_graphics_output({EfiGraphicsOutputModeInformation{0, 640, 480, PixelBlueGreenRedReserved8BitPerColor, {}, 640}}, 0, true);
  EXPECT_EQ(bs()->LocateHandle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &size,
                               nullptr),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2 * sizeof(EfiHandle));
  std::vector<EfiHandle> handles(2);
  ASSERT_EQ(bs()->LocateHandle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &size,
                               handles.data()),
            EFI_SUCCESS);
  void* interface = nullptr;
  EXPECT_EQ(bs()->HandleProtocol(handles[0], &CONSOLE_OUT_HANDLE_TAG_GUID, &interface),
            EFI_UNSUPPORTED);
  EXPECT_EQ(bs()->HandleProtocol(handles[1], &CONSOLE_OUT_HANDLE_TAG_GUID, &interface),
            EFI_SUCCESS);
  ASSERT_EQ(bs()->HandleProtocol(handles[1], &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &interface),
            EFI_SUCCESS);
  auto* gop = static_cast<EfiGraphicsOutputProtocol*>(interface);
  EXPECT_EQ(gop->Mode->Info->HorizontalResolution, 640u);
  EfiUintn info_size;
  EfiGraphicsOutputModeInformation* info;
  ASSERT_EQ(gop->QueryMode(gop, 0, &info_size, &info), EFI_SUCCESS);
  EXPECT_EQ(firmware.pool_blocks().count(info), 1u);  // the caller frees it
  EXPECT_EQ(firmware.calls("AllocatePool"), 0u);
  bs()->FreePool(info);
  EXPECT_EQ(gop->QueryMode(gop, 1, &info_size, &info), EFI_INVALID_PARAMETER);

  void* loaded = nullptr;
  EXPECT_EQ(bs()->HandleProtocol(firmware.image_handle(), &EFI_LOADED_IMAGE_PROTOCOL_GUID, &loaded),
            EFI_SUCCESS);
  EXPECT_EQ(loaded, firmware.loaded_image());
  EXPECT_EQ(bs()->LocateProtocol(&EFI_RNG_PROTOCOL_GUID, nullptr, &interface), EFI_NOT_FOUND);
}

TEST(FakeFirmware, InitrdOnTheMediaPath) {
  FakeFirmware firmware;
  // The stub's own constant path: vendor media node, then the end node.
  uint8_t path[24] = {MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, 20, 0};
  memcpy(path + 4, &TAVRO_EFI_INITRD_MEDIA_GUID, 16);
  path[20] = END_DEVICE_PATH_TYPE;
  path[21] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  path[22] = 4;
  auto* cursor = reinterpret_cast<EfiDevicePathProtocol*>(path);
  EfiHandle handle;
  EXPECT_EQ(bs()->LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL_GUID, &cursor, &handle),
            EFI_NOT_FOUND);
  firmware.add_initrd(std::vector<uint8_t>(5000, 7));
  ASSERT_EQ(bs()->LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL_GUID, &cursor, &handle),
            EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(cursor), path + 20);
  void* interface;
  ASSERT_EQ(bs()->HandleProtocol(handle, &EFI_LOAD_FILE2_PROTOCOL_GUID, &interface), EFI_SUCCESS);
  auto* load_file = static_cast<EfiLoadFile2Protocol*>(interface);
  EfiUintn size = 0;
  EXPECT_EQ(load_file->LoadFile(load_file, cursor, 0, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 5000u);
  std::vector<uint8_t> data(size);
  EXPECT_EQ(load_file->LoadFile(load_file, cursor, 0, &size, data.data()), EFI_SUCCESS);
  EXPECT_EQ(data[4999], 7);
}

TEST(FakeFirmware, ConfigurationTables) {
  FakeFirmware firmware;
  int a, b;
  EXPECT_EQ(bs()->InstallConfigurationTable(&RNG_SEED_TABLE_GUID, &a), EFI_SUCCESS);
  EXPECT_EQ(bs()->InstallConfigurationTable(&RNG_SEED_TABLE_GUID, &b), EFI_SUCCESS);
  ASSERT_EQ(system_table->NumberOfTableEntries, 1u);
  EXPECT_EQ(system_table->ConfigurationTable[0].VendorTable, &b);
  EXPECT_EQ(bs()->InstallConfigurationTable(&RNG_SEED_TABLE_GUID, nullptr), EFI_SUCCESS);
  EXPECT_EQ(bs()->InstallConfigurationTable(&RNG_SEED_TABLE_GUID, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(system_table->NumberOfTableEntries, 0u);
}

TEST(FakeFirmware, TimerAndKeyWait) {
  FakeFirmware firmware;
  EfiEvent timer;
  ASSERT_EQ(bs()->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer), EFI_SUCCESS);
  ASSERT_EQ(bs()->SetTimer(timer, TimerRelative, 100000000), EFI_SUCCESS);
  EfiEvent events[2] = {system_table->ConIn->WaitForKey, timer};
  EfiUintn index = 9;
  ASSERT_EQ(bs()->WaitForEvent(2, events, &index), EFI_SUCCESS);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(firmware.waited_100ns(), 100000000u);
  firmware.push_key({0, u'k'});
  ASSERT_EQ(bs()->WaitForEvent(2, events, &index), EFI_SUCCESS);
  EXPECT_EQ(index, 0u);
  EfiInputKey key;
  EXPECT_EQ(system_table->ConIn->ReadKeyStroke(system_table->ConIn, &key), EFI_SUCCESS);
  EXPECT_EQ(key.UnicodeChar, u'k');
  EXPECT_EQ(system_table->ConIn->ReadKeyStroke(system_table->ConIn, &key), EFI_NOT_READY);
  EXPECT_EQ(firmware.live_events(), 1u);
  EXPECT_EQ(bs()->CloseEvent(timer), EFI_SUCCESS);
  EXPECT_EQ(firmware.holdings(), "");
}

TEST(FakeFirmware, Variables) {
  FakeFirmware firmware;
  firmware.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, 6, {1, 0});
  uint8_t value[2] = {};
  EfiUintn size = 1;
  uint32_t attributes = 0;
  auto* rt = system_table->RuntimeServices;
  EXPECT_EQ(rt->GetVariable(u"SecureBoot", &EFI_GLOBAL_VARIABLE, nullptr, &size, value),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(rt->GetVariable(u"SecureBoot", &EFI_GLOBAL_VARIABLE, &attributes, &size, value),
            EFI_SUCCESS);
  EXPECT_EQ(attributes, 6u);
  EXPECT_EQ(rt->GetVariable(u"SetupMode", &EFI_GLOBAL_VARIABLE, nullptr, &size, value),
            EFI_NOT_FOUND);
  EXPECT_EQ(rt->GetVariable(u"SecureBoot", &MOK_VARIABLE_GUID, nullptr, &size, value),
            EFI_NOT_FOUND);
}

TEST(FakeFirmware, FilesOnTheImageDevice) {
  FakeFirmware firmware;
  firmware.add_file(u"boot\\x.dtb", fake::File{std::vector<uint8_t>(100, 3), std::nullopt, 30});
  void* interface;
  ASSERT_EQ(bs()->HandleProtocol(firmware.loaded_image()->DeviceHandle,
                                 &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &interface),
            EFI_SUCCESS);
  auto* fs = static_cast<EfiSimpleFileSystemProtocol*>(interface);
  EfiFileProtocol* root;
  ASSERT_EQ(fs->OpenVolume(fs, &root), EFI_SUCCESS);
  EfiFileProtocol* file;
  EXPECT_EQ(root->Open(root, &file, u"nothing", EFI_FILE_MODE_READ, 0), EFI_NOT_FOUND);
  ASSERT_EQ(root->Open(root, &file, u"boot\\x.dtb", EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  alignas(8) uint8_t info_buffer[592];
  EfiUintn info_size = sizeof info_buffer;
  ASSERT_EQ(file->GetInfo(file, &EFI_FILE_INFO_ID, &info_size, info_buffer), EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<EfiFileInfo*>(info_buffer)->FileSize, 100u);
  uint8_t data[100];
  EfiUintn n = sizeof data;
  ASSERT_EQ(file->Read(file, &n, data), EFI_SUCCESS);
  EXPECT_EQ(n, 30u);  // short reads as configured
  EXPECT_EQ(firmware.open_files(), 2u);
  file->Close(file);
  root->Close(root);
  EXPECT_EQ(firmware.holdings(), "");
}

TEST(FakeFirmware, RngTcg2AndPci) {
  FakeFirmware firmware;
  firmware.add_rng(false, true);
  void* interface;
  ASSERT_EQ(bs()->LocateProtocol(&EFI_RNG_PROTOCOL_GUID, nullptr, &interface), EFI_SUCCESS);
  auto* rng = static_cast<EfiRngProtocol*>(interface);
  uint8_t seed[32];
  EXPECT_EQ(rng->GetRNG(rng, &EFI_RNG_ALGORITHM_RAW, 32, seed), EFI_UNSUPPORTED);
  EXPECT_EQ(rng->GetRNG(rng, nullptr, 32, seed), EFI_SUCCESS);
  EXPECT_EQ(firmware.rng_calls_algorithms(), (std::vector<uint8_t>{1, 0}));

  firmware.add_tcg2({{EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, {EFI_SUCCESS, 0x1000, 0x1040}}});
  ASSERT_EQ(bs()->LocateProtocol(&EFI_TCG2_PROTOCOL_GUID, nullptr, &interface), EFI_SUCCESS);
  auto* tcg2 = static_cast<EfiTcg2Protocol*>(interface);
  EfiPhysicalAddress location, last;
  EfiBoolean truncated;
  EXPECT_EQ(tcg2->GetEventLog(tcg2, 2, &location, &last, &truncated), EFI_SUCCESS);
  EXPECT_EQ(last, 0x1040u);
  EXPECT_EQ(tcg2->GetEventLog(tcg2, 1, &location, &last, &truncated), EFI_INVALID_PARAMETER);

  fake::PciDevice& bridge = firmware.add_pci_device(0, 0x0604, 0x0007);
  ASSERT_EQ(bs()->HandleProtocol(bridge.handle, &EFI_PCI_IO_PROTOCOL_GUID, &interface),
            EFI_SUCCESS);
  auto* pci = static_cast<EfiPciIoProtocol*>(interface);
  uint16_t word = 0;
  EXPECT_EQ(pci->Pci.Read(pci, EfiPciIoWidthUint16, 0x0A, 1, &word), EFI_SUCCESS);
  EXPECT_EQ(word, 0x0604);
  word = 0x0003;
  EXPECT_EQ(pci->Pci.Write(pci, EfiPciIoWidthUint16, 0x04, 1, &word), EFI_SUCCESS);
  EXPECT_EQ(bridge.config_word(0x04), 0x0003);
  EXPECT_EQ(pci->Pci.Read(pci, EfiPciIoWidthUint16, 0xFF, 1, &word), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs()->DisconnectController(bridge.handle, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(firmware.disconnected().size(), 1u);
}

}  // namespace
