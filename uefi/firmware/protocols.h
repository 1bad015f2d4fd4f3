// The protocol interfaces that the stub uses, with the members it calls.
// Members it never calls keep their slot as an untyped pointer.
#pragma once

#include "uefi/firmware/placement.h"

#include "uefi/firmware/tables.h"

UEFI_HIDDEN_BEGIN

// Device paths: a byte-packed list of nodes ending in an end node.
struct EfiDevicePathProtocol {
  uint8_t Type;
  uint8_t SubType;
  uint8_t Length[2];
};
constexpr uint8_t MEDIA_DEVICE_PATH = 0x04;
constexpr uint8_t MEDIA_VENDOR_DP = 0x03;
constexpr uint8_t END_DEVICE_PATH_TYPE = 0x7F;
constexpr uint8_t END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xFF;

struct EfiLoadedImageProtocol {
  uint32_t Revision;
  EfiHandle ParentHandle;
  EfiSystemTable* SystemTable;
  EfiHandle DeviceHandle;
  EfiDevicePathProtocol* FilePath;
  void* Reserved;
  uint32_t LoadOptionsSize;
  void* LoadOptions;
  void* ImageBase;
  uint64_t ImageSize;
  EfiMemoryType ImageCodeType;
  EfiMemoryType ImageDataType;
  void* Unload;
};

struct EfiInputKey {
  uint16_t ScanCode;
  Char16 UnicodeChar;
};

struct EfiSimpleTextInputProtocol {
  void* Reset;
  EfiStatus (*ReadKeyStroke)(EfiSimpleTextInputProtocol* self, EfiInputKey* key);
  EfiEvent WaitForKey;
};

struct EfiSimpleTextOutputProtocol {
  void* Reset;
  EfiStatus (*OutputString)(EfiSimpleTextOutputProtocol* self, const Char16* string);
  void* TestString;
  void* QueryMode;
  void* SetMode;
  void* SetAttribute;
  void* ClearScreen;
  void* SetCursorPosition;
  void* EnableCursor;
  void* Mode;
};

// Graphics Output.
enum EfiGraphicsPixelFormat : uint32_t {
  PixelRedGreenBlueReserved8BitPerColor = 0,
  PixelBlueGreenRedReserved8BitPerColor = 1,
  PixelBitMask = 2,
  PixelBltOnly = 3,
  PixelFormatMax = 4,
};

struct EfiPixelBitmask {
  uint32_t RedMask;
  uint32_t GreenMask;
  uint32_t BlueMask;
  uint32_t ReservedMask;
};

struct EfiGraphicsOutputModeInformation {
  uint32_t Version;
  uint32_t HorizontalResolution;
  uint32_t VerticalResolution;
  EfiGraphicsPixelFormat PixelFormat;
  EfiPixelBitmask PixelInformation;
  uint32_t PixelsPerScanLine;
};

struct EfiGraphicsOutputProtocolMode {
  uint32_t MaxMode;
  uint32_t Mode;
  EfiGraphicsOutputModeInformation* Info;
  EfiUintn SizeOfInfo;
  EfiPhysicalAddress FrameBufferBase;
  EfiUintn FrameBufferSize;
};

struct EfiGraphicsOutputProtocol {
  EfiStatus (*QueryMode)(EfiGraphicsOutputProtocol* self, uint32_t mode_number,
                         EfiUintn* size_of_info, EfiGraphicsOutputModeInformation** info);
  EfiStatus (*SetMode)(EfiGraphicsOutputProtocol* self, uint32_t mode_number);
  void* Blt;
  EfiGraphicsOutputProtocolMode* Mode;
};

// Files.
constexpr uint64_t EFI_FILE_MODE_READ = 0x1;

struct EfiTime {
  uint16_t Year;
  uint8_t Month;
  uint8_t Day;
  uint8_t Hour;
  uint8_t Minute;
  uint8_t Second;
  uint8_t Pad1;
  uint32_t Nanosecond;
  int16_t TimeZone;
  uint8_t Daylight;
  uint8_t Pad2;
};

// EFI_FILE_INFO: an 80-byte fixed part, then the NUL-terminated FileName.
struct EfiFileInfo {
  uint64_t Size;
  uint64_t FileSize;
  uint64_t PhysicalSize;
  EfiTime CreateTime;
  EfiTime LastAccessTime;
  EfiTime ModificationTime;
  uint64_t Attribute;
  Char16 FileName[1];
};
static_assert(offsetof(EfiFileInfo, FileName) == 80);

// EfiFileInfo Attribute bits.
constexpr uint64_t EFI_FILE_DIRECTORY = 0x10;

struct EfiFileProtocol {
  uint64_t Revision;
  EfiStatus (*Open)(EfiFileProtocol* self, EfiFileProtocol** new_handle, const Char16* file_name,
                    uint64_t open_mode, uint64_t attributes);
  EfiStatus (*Close)(EfiFileProtocol* self);
  void* Delete;
  EfiStatus (*Read)(EfiFileProtocol* self, EfiUintn* buffer_size, void* buffer);
  void* Write;
  void* GetPosition;
  void* SetPosition;
  EfiStatus (*GetInfo)(EfiFileProtocol* self, const EfiGuid* information_type,
                       EfiUintn* buffer_size, void* buffer);
  void* SetInfo;
  void* Flush;
};

struct EfiSimpleFileSystemProtocol {
  uint64_t Revision;
  EfiStatus (*OpenVolume)(EfiSimpleFileSystemProtocol* self, EfiFileProtocol** root);
};

// RNG.
struct EfiRngProtocol {
  void* GetInfo;
  EfiStatus (*GetRNG)(EfiRngProtocol* self, const EfiGuid* algorithm, EfiUintn length,
                      uint8_t* value);
};

// TCG2.
using EfiTcg2EventLogFormat = uint32_t;
constexpr EfiTcg2EventLogFormat EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 = 1;
constexpr EfiTcg2EventLogFormat EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 = 2;

struct EfiTcg2Protocol {
  void* GetCapability;
  EfiStatus (*GetEventLog)(EfiTcg2Protocol* self, EfiTcg2EventLogFormat format,
                           EfiPhysicalAddress* event_log_location,
                           EfiPhysicalAddress* event_log_last_entry,
                           EfiBoolean* event_log_truncated);
  void* HashLogExtendEvent;
  void* SubmitCommand;
  void* GetActivePcrBanks;
  void* SetActivePcrBanks;
  void* GetResultOfSetActivePcrBanks;
};

// PCI I/O.
enum EfiPciIoProtocolWidth : uint32_t {
  EfiPciIoWidthUint8 = 0,
  EfiPciIoWidthUint16 = 1,
  EfiPciIoWidthUint32 = 2,
  EfiPciIoWidthUint64 = 3,
};

struct EfiPciIoProtocol;

struct EfiPciIoProtocolConfigAccess {
  EfiStatus (*Read)(EfiPciIoProtocol* self, EfiPciIoProtocolWidth width, uint32_t offset,
                    EfiUintn count, void* buffer);
  EfiStatus (*Write)(EfiPciIoProtocol* self, EfiPciIoProtocolWidth width, uint32_t offset,
                     EfiUintn count, void* buffer);
};

struct EfiPciIoProtocolAccess {
  void* Read;
  void* Write;
};

struct EfiPciIoProtocol {
  void* PollMem;
  void* PollIo;
  EfiPciIoProtocolAccess Mem;
  EfiPciIoProtocolAccess Io;
  EfiPciIoProtocolConfigAccess Pci;
  void* CopyMem;
  void* Map;
  void* Unmap;
  void* AllocateBuffer;
  void* FreeBuffer;
  void* Flush;
  EfiStatus (*GetLocation)(EfiPciIoProtocol* self, EfiUintn* segment_number,
                           EfiUintn* bus_number, EfiUintn* device_number,
                           EfiUintn* function_number);
  void* Attributes;
  void* GetBarAttributes;
  void* SetBarAttributes;
  uint64_t RomSize;
  void* RomImage;
};

// Load File 2.
struct EfiLoadFile2Protocol {
  EfiStatus (*LoadFile)(EfiLoadFile2Protocol* self, EfiDevicePathProtocol* file_path,
                        EfiBoolean boot_policy, EfiUintn* buffer_size, void* buffer);
};

#if UINTPTR_MAX == UINT32_MAX
// The target's layout, also in the host's 32-bit build: 64-bit fields are
// 8-byte aligned, so structures that hold one have padding where the i386
// ABI has none.
static_assert(offsetof(EfiLoadedImageProtocol, LoadOptionsSize) == 24);
static_assert(offsetof(EfiLoadedImageProtocol, LoadOptions) == 28);
static_assert(offsetof(EfiLoadedImageProtocol, ImageSize) == 40);
static_assert(offsetof(EfiLoadedImageProtocol, Unload) == 56);
static_assert(sizeof(EfiLoadedImageProtocol) == 64);
static_assert(offsetof(EfiGraphicsOutputProtocolMode, FrameBufferBase) == 16);
static_assert(sizeof(EfiGraphicsOutputProtocolMode) == 32);
static_assert(sizeof(EfiFileProtocol) == 48);
static_assert(sizeof(EfiSimpleFileSystemProtocol) == 16);
static_assert(offsetof(EfiPciIoProtocol, Pci) == 24);
static_assert(offsetof(EfiPciIoProtocol, GetLocation) == 56);
static_assert(offsetof(EfiPciIoProtocol, RomImage) == 80);
static_assert(sizeof(EfiPciIoProtocol) == 88);
#endif

UEFI_HIDDEN_END
