// Basic UEFI data types, status codes and memory types for 32-bit ARM
// (AAPCS calling convention, natural alignment, 64-bit fields 8-byte
// aligned). UINTN is the pointer width: 32 bits on the target, 64 on the
// host where the fake firmware runs.
#pragma once

#include "uefi/firmware/placement.h"

#include <stddef.h>
#include <stdint.h>

UEFI_HIDDEN_BEGIN

using EfiStatus = uintptr_t;
using EfiUintn = uintptr_t;
using EfiHandle = void*;
using EfiEvent = void*;
using EfiPhysicalAddress = uint64_t;
using EfiVirtualAddress = uint64_t;
using Char16 = char16_t;
using EfiBoolean = uint8_t;

// Status codes: errors have the top bit of UINTN set.
constexpr EfiStatus EFI_ERROR_BIT = EfiStatus{1} << (sizeof(EfiStatus) * 8 - 1);
constexpr EfiStatus efi_error_code(EfiStatus code) { return EFI_ERROR_BIT | code; }
constexpr bool efi_is_error(EfiStatus status) { return (status & EFI_ERROR_BIT) != 0; }

constexpr EfiStatus EFI_SUCCESS = 0;
constexpr EfiStatus EFI_LOAD_ERROR = efi_error_code(1);
constexpr EfiStatus EFI_INVALID_PARAMETER = efi_error_code(2);
constexpr EfiStatus EFI_UNSUPPORTED = efi_error_code(3);
constexpr EfiStatus EFI_BAD_BUFFER_SIZE = efi_error_code(4);
constexpr EfiStatus EFI_BUFFER_TOO_SMALL = efi_error_code(5);
constexpr EfiStatus EFI_NOT_READY = efi_error_code(6);
constexpr EfiStatus EFI_DEVICE_ERROR = efi_error_code(7);
constexpr EfiStatus EFI_WRITE_PROTECTED = efi_error_code(8);
constexpr EfiStatus EFI_OUT_OF_RESOURCES = efi_error_code(9);
constexpr EfiStatus EFI_NOT_FOUND = efi_error_code(14);
constexpr EfiStatus EFI_ACCESS_DENIED = efi_error_code(15);
constexpr EfiStatus EFI_TIMEOUT = efi_error_code(18);
constexpr EfiStatus EFI_ABORTED = efi_error_code(21);
constexpr EfiStatus EFI_SECURITY_VIOLATION = efi_error_code(26);

// EFI_MEMORY_TYPE.
enum EfiMemoryType : uint32_t {
  EfiReservedMemoryType = 0,
  EfiLoaderCode = 1,
  EfiLoaderData = 2,
  EfiBootServicesCode = 3,
  EfiBootServicesData = 4,
  EfiRuntimeServicesCode = 5,
  EfiRuntimeServicesData = 6,
  EfiConventionalMemory = 7,
  EfiUnusableMemory = 8,
  EfiACPIReclaimMemory = 9,
  EfiACPIMemoryNVS = 10,
  EfiMemoryMappedIO = 11,
  EfiMemoryMappedIOPortSpace = 12,
  EfiPalCode = 13,
  EfiPersistentMemory = 14,
};

// EFI_ALLOCATE_TYPE.
enum EfiAllocateType : uint32_t {
  AllocateAnyPages = 0,
  AllocateMaxAddress = 1,
  AllocateAddress = 2,
};

// EFI_LOCATE_SEARCH_TYPE.
enum EfiLocateSearchType : uint32_t {
  AllHandles = 0,
  ByRegisterNotify = 1,
  ByProtocol = 2,
};

// EFI_TIMER_DELAY.
enum EfiTimerDelay : uint32_t {
  TimerCancel = 0,
  TimerPeriodic = 1,
  TimerRelative = 2,
};

constexpr uint32_t EVT_TIMER = 0x80000000;
constexpr EfiUintn TPL_APPLICATION = 4;

constexpr uint32_t EFI_PAGE_SIZE = 4096;
constexpr uint64_t EFI_MEMORY_RUNTIME = uint64_t{1} << 63;
constexpr uint32_t EFI_MEMORY_DESCRIPTOR_VERSION = 1;

constexpr uint32_t EFI_VARIABLE_NON_VOLATILE = 0x1;
constexpr uint32_t EFI_VARIABLE_BOOTSERVICE_ACCESS = 0x2;
constexpr uint32_t EFI_VARIABLE_RUNTIME_ACCESS = 0x4;

// EFI_MEMORY_DESCRIPTOR. Walk a map by the descriptor size the firmware
// reports, never by sizeof.
struct EfiMemoryDescriptor {
  uint32_t Type;
  uint32_t Pad;
  EfiPhysicalAddress PhysicalStart;
  EfiVirtualAddress VirtualStart;
  uint64_t NumberOfPages;
  uint64_t Attribute;
};
static_assert(sizeof(EfiMemoryDescriptor) == 40);
static_assert(offsetof(EfiMemoryDescriptor, PhysicalStart) == 8);
static_assert(offsetof(EfiMemoryDescriptor, Attribute) == 32);

// EFI_TABLE_HEADER.
struct EfiTableHeader {
  uint64_t Signature;
  uint32_t Revision;
  uint32_t HeaderSize;
  uint32_t CRC32;
  uint32_t Reserved;
};

constexpr uint64_t EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249;  // "IBI SYST"

UEFI_HIDDEN_END
