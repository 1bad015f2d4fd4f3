// The fake firmware's service entry points, implemented by concern in the
// fake_*.cpp files beside this one. Each counts the call, applies injected
// failures and then works on the active fake.
#pragma once

#include "uefi/testing/asan.h"
#include "uefi/testing/fake_firmware.h"

namespace fake {

struct Services {
  static FakeFirmware& f() { return FakeFirmware::active(); }

  // Memory (fake_memory.cpp).
  static EfiStatus AllocatePages(EfiAllocateType type, EfiMemoryType memory_type, EfiUintn pages,
                                 EfiPhysicalAddress* memory);
  static EfiStatus FreePages(EfiPhysicalAddress memory, EfiUintn pages);
  static EfiStatus GetMemoryMap(EfiUintn* size, EfiMemoryDescriptor* map, EfiUintn* key,
                                EfiUintn* descriptor_size, uint32_t* version);
  static EfiStatus AllocatePool(EfiMemoryType type, EfiUintn size, void** buffer);
  static EfiStatus FreePool(void* buffer);

  // Console, events, timers and Stall (fake_console.cpp).
  static EfiStatus CreateEvent(uint32_t type, EfiUintn, EfiEventNotify, void*, EfiEvent* event);
  static EfiStatus SetTimer(EfiEvent event, EfiTimerDelay type, uint64_t trigger);
  static EfiStatus WaitForEvent(EfiUintn count, EfiEvent* events, EfiUintn* index);
  static EfiStatus CloseEvent(EfiEvent event);
  static EfiStatus Stall(EfiUintn microseconds);
  static EfiStatus OutputString(EfiSimpleTextOutputProtocol*, const Char16* text);
  static EfiStatus ReadKeyStroke(EfiSimpleTextInputProtocol*, EfiInputKey* key);

  // Handles, protocols and configuration tables (fake_handles.cpp).
  static EfiStatus HandleProtocol(EfiHandle handle, const EfiGuid* guid, void** interface);
  static EfiStatus LocateHandle(EfiLocateSearchType search, const EfiGuid* guid, void*,
                                EfiUintn* size, EfiHandle* buffer);
  static EfiStatus LocateDevicePath(const EfiGuid* guid, EfiDevicePathProtocol** path,
                                    EfiHandle* device);
  static EfiStatus InstallConfigurationTable(const EfiGuid* guid, void* table);
  static EfiStatus DisconnectController(EfiHandle controller, EfiHandle, EfiHandle);
  static EfiStatus LocateProtocol(const EfiGuid* guid, void*, void** interface);

  // Exit and runtime services (fake_runtime.cpp).
  static EfiStatus ExitBootServices(EfiHandle image, EfiUintn key);
  static EfiStatus SetVirtualAddressMap(EfiUintn size, EfiUintn descriptor_size,
                                        uint32_t version, EfiMemoryDescriptor* map);
  static EfiStatus GetVariable(const Char16* name, const EfiGuid* guid, uint32_t* attributes,
                               EfiUintn* size, void* data);

  // Devices (fake_devices.cpp).
  static GraphicsOutput* gop(EfiGraphicsOutputProtocol* self);
  static EfiStatus QueryMode(EfiGraphicsOutputProtocol* self, uint32_t mode, EfiUintn* size,
                             EfiGraphicsOutputModeInformation** info);
  static EfiStatus SetMode(EfiGraphicsOutputProtocol* self, uint32_t mode);
  static FakeFirmware::OpenFile* open_file(EfiFileProtocol* self);
  static EfiFileProtocol* new_file(const File* file);
  static EfiStatus OpenVolume(EfiSimpleFileSystemProtocol*, EfiFileProtocol** root);
  static EfiStatus Open(EfiFileProtocol* self, EfiFileProtocol** out, const Char16* name,
                        uint64_t mode, uint64_t);
  static EfiStatus Close(EfiFileProtocol* self);
  static EfiStatus Read(EfiFileProtocol* self, EfiUintn* size, void* buffer);
  static EfiStatus GetInfo(EfiFileProtocol* self, const EfiGuid* type, EfiUintn* size,
                           void* buffer);
  static EfiStatus GetRNG(EfiRngProtocol*, const EfiGuid* algorithm, EfiUintn length,
                          uint8_t* value);
  static EfiStatus GetEventLog(EfiTcg2Protocol*, EfiTcg2EventLogFormat format,
                               EfiPhysicalAddress* location, EfiPhysicalAddress* last,
                               EfiBoolean* truncated);
  static PciDevice* pci(EfiPciIoProtocol* self);
  static EfiStatus GetLocation(EfiPciIoProtocol* self, EfiUintn* segment, EfiUintn* bus,
                               EfiUintn* device, EfiUintn* function);
  static EfiStatus config_access(EfiPciIoProtocol* self, EfiPciIoProtocolWidth width,
                                 uint32_t offset, EfiUintn count, void* buffer, bool write);
  static EfiStatus PciRead(EfiPciIoProtocol* self, EfiPciIoProtocolWidth width, uint32_t offset,
                           EfiUintn count, void* buffer);
  static EfiStatus PciWrite(EfiPciIoProtocol* self, EfiPciIoProtocolWidth width,
                            uint32_t offset, EfiUintn count, void* buffer);
  static EfiStatus LoadFile(EfiLoadFile2Protocol*, EfiDevicePathProtocol*, EfiBoolean policy,
                            EfiUintn* size, void* buffer);
};

}  // namespace fake
