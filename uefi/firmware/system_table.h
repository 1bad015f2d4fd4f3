// The one way to the firmware: the system table that the entry stores before
// anything else. Every service of the stub is reached through it, so the
// same code runs on real firmware and on the fake of the host tests.
#pragma once

#include "uefi/firmware/protocols.h"
#include "uefi/firmware/tables.h"
#include "uefi/firmware/placement.h"

UEFI_HIDDEN_BEGIN

UEFI_VARIABLE extern EfiSystemTable* system_table;

inline EfiBootServices* boot_services() { return system_table->BootServices; }
inline EfiRuntimeServices* runtime_services() { return system_table->RuntimeServices; }

// HandleProtocol, the only way the stub asks it. With somewhere to put the
// interface, a success that brings none is EFI_UNSUPPORTED, as for a handle
// without the protocol: there is nothing to call. With nowhere (interface
// null) it only asks whether the handle carries the protocol, for tags,
// which firmware installs with a null interface.
EfiStatus handle_protocol(EfiHandle handle, const EfiGuid* protocol, void** interface);

// LocateProtocol, the only way the stub asks it: the first interface of the
// protocol, and a success that brings none is EFI_NOT_FOUND, as when no
// handle carries the protocol.
EfiStatus locate_protocol(const EfiGuid* protocol, void** interface);

// LocateHandle (ByProtocol) into a buffer of buffer_size bytes, the size the
// protocol's size query reported: the only way the stub fetches a handle
// list. On success *count is the number of handles written, never more than
// the buffer holds, whatever size the firmware reports.
EfiStatus locate_handles(const EfiGuid* protocol, EfiHandle* buffer, EfiUintn buffer_size,
                         EfiUintn* count);

UEFI_HIDDEN_END
