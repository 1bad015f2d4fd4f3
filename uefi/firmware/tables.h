// The UEFI system table with its boot and runtime services, as the stub
// calls them. Entries the stub never calls keep their slot as an untyped
// pointer so that the layout stays the firmware's.
#pragma once

#include "uefi/firmware/placement.h"

#include "uefi/firmware/guid.h"
#include "uefi/firmware/types.h"

UEFI_HIDDEN_BEGIN

struct EfiDevicePathProtocol;
struct EfiSimpleTextInputProtocol;
struct EfiSimpleTextOutputProtocol;

using EfiEventNotify = void (*)(EfiEvent event, void* context);

struct EfiBootServices {
  EfiTableHeader Hdr;
  void* RaiseTPL;
  void* RestoreTPL;
  EfiStatus (*AllocatePages)(EfiAllocateType type, EfiMemoryType memory_type, EfiUintn pages,
                             EfiPhysicalAddress* memory);
  EfiStatus (*FreePages)(EfiPhysicalAddress memory, EfiUintn pages);
  EfiStatus (*GetMemoryMap)(EfiUintn* memory_map_size, EfiMemoryDescriptor* memory_map,
                            EfiUintn* map_key, EfiUintn* descriptor_size,
                            uint32_t* descriptor_version);
  EfiStatus (*AllocatePool)(EfiMemoryType pool_type, EfiUintn size, void** buffer);
  EfiStatus (*FreePool)(void* buffer);
  EfiStatus (*CreateEvent)(uint32_t type, EfiUintn notify_tpl, EfiEventNotify notify_function,
                           void* notify_context, EfiEvent* event);
  EfiStatus (*SetTimer)(EfiEvent event, EfiTimerDelay type, uint64_t trigger_time);
  EfiStatus (*WaitForEvent)(EfiUintn number_of_events, EfiEvent* event, EfiUintn* index);
  void* SignalEvent;
  EfiStatus (*CloseEvent)(EfiEvent event);
  void* CheckEvent;
  void* InstallProtocolInterface;
  void* ReinstallProtocolInterface;
  void* UninstallProtocolInterface;
  EfiStatus (*HandleProtocol)(EfiHandle handle, const EfiGuid* protocol, void** interface);
  void* Reserved;
  void* RegisterProtocolNotify;
  EfiStatus (*LocateHandle)(EfiLocateSearchType search_type, const EfiGuid* protocol,
                            void* search_key, EfiUintn* buffer_size, EfiHandle* buffer);
  EfiStatus (*LocateDevicePath)(const EfiGuid* protocol, EfiDevicePathProtocol** device_path,
                                EfiHandle* device);
  EfiStatus (*InstallConfigurationTable)(const EfiGuid* guid, void* table);
  void* LoadImage;
  void* StartImage;
  void* Exit;
  void* UnloadImage;
  EfiStatus (*ExitBootServices)(EfiHandle image_handle, EfiUintn map_key);
  void* GetNextMonotonicCount;
  EfiStatus (*Stall)(EfiUintn microseconds);
  void* SetWatchdogTimer;
  void* ConnectController;
  EfiStatus (*DisconnectController)(EfiHandle controller_handle, EfiHandle driver_image_handle,
                                    EfiHandle child_handle);
  void* OpenProtocol;
  void* CloseProtocol;
  void* OpenProtocolInformation;
  void* ProtocolsPerHandle;
  void* LocateHandleBuffer;
  EfiStatus (*LocateProtocol)(const EfiGuid* protocol, void* registration, void** interface);
  void* InstallMultipleProtocolInterfaces;
  void* UninstallMultipleProtocolInterfaces;
  void* CalculateCrc32;
  void* CopyMem;
  void* SetMem;
  void* CreateEventEx;
};

struct EfiRuntimeServices {
  EfiTableHeader Hdr;
  void* GetTime;
  void* SetTime;
  void* GetWakeupTime;
  void* SetWakeupTime;
  EfiStatus (*SetVirtualAddressMap)(EfiUintn memory_map_size, EfiUintn descriptor_size,
                                    uint32_t descriptor_version,
                                    EfiMemoryDescriptor* virtual_map);
  void* ConvertPointer;
  EfiStatus (*GetVariable)(const Char16* variable_name, const EfiGuid* vendor_guid,
                           uint32_t* attributes, EfiUintn* data_size, void* data);
  void* GetNextVariableName;
  void* SetVariable;
  void* GetNextHighMonotonicCount;
  void* ResetSystem;
  void* UpdateCapsule;
  void* QueryCapsuleCapabilities;
  void* QueryVariableInfo;
};

struct EfiConfigurationTable {
  EfiGuid VendorGuid;
  void* VendorTable;
};

// EFI_PROPERTIES_TABLE: only bit 0 of the attribute is read.
struct EfiPropertiesTable {
  uint32_t Version;
  uint32_t Length;
  uint64_t MemoryProtectionAttribute;
};
constexpr uint64_t EFI_PROPERTIES_RUNTIME_MEMORY_PROTECTION_NON_EXECUTABLE_PE_DATA = 0x1;

// EFI_RT_PROPERTIES_TABLE: which runtime services stay callable.
struct EfiRtPropertiesTable {
  uint16_t Version;
  uint16_t Length;
  uint32_t RuntimeServicesSupported;
};
constexpr uint32_t EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP = 0x80;
constexpr uint32_t EFI_RT_SUPPORTED_ALL = 0x3fff;

struct EfiSystemTable {
  EfiTableHeader Hdr;
  Char16* FirmwareVendor;
  uint32_t FirmwareRevision;
  EfiHandle ConsoleInHandle;
  EfiSimpleTextInputProtocol* ConIn;
  EfiHandle ConsoleOutHandle;
  EfiSimpleTextOutputProtocol* ConOut;
  EfiHandle StandardErrorHandle;
  EfiSimpleTextOutputProtocol* StdErr;
  EfiRuntimeServices* RuntimeServices;
  EfiBootServices* BootServices;
  EfiUintn NumberOfTableEntries;
  EfiConfigurationTable* ConfigurationTable;
};

#if UINTPTR_MAX == UINT32_MAX
// The firmware's layout on 32-bit ARM, which the host's 32-bit build keeps.
static_assert(sizeof(EfiConfigurationTable) == 20);
static_assert(offsetof(EfiSystemTable, BootServices) == 60);
static_assert(offsetof(EfiSystemTable, ConfigurationTable) == 68);
// Service slots follow the 24-byte header, one word each.
constexpr size_t service_slot(size_t index) { return sizeof(EfiTableHeader) + 4 * index; }
static_assert(offsetof(EfiBootServices, AllocatePages) == service_slot(2));
static_assert(offsetof(EfiBootServices, LocateHandle) == service_slot(19));
static_assert(offsetof(EfiBootServices, ExitBootServices) == service_slot(26));
static_assert(offsetof(EfiBootServices, LocateProtocol) == service_slot(37));
static_assert(offsetof(EfiRuntimeServices, SetVirtualAddressMap) == service_slot(4));
static_assert(offsetof(EfiRuntimeServices, GetVariable) == service_slot(6));
static_assert(sizeof(EfiPropertiesTable) == 16);
#endif

UEFI_HIDDEN_END
