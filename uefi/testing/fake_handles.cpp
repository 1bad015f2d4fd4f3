// Handles and their protocols, the Locate services, DisconnectController
// and the configuration table.

#include "uefi/testing/fake_services.h"

#include <string.h>

#include <algorithm>

namespace fake {

namespace {

// The length is stored as two bytes, low byte first, and counts the node's own header: bytes 0x04,
// 0x01 give 0x0104, or 260.
size_t device_path_length(const EfiDevicePathProtocol* node) {
  return static_cast<size_t>(node->Length[0] | node->Length[1] << 8);
}

// Only the type is looked at, so a node that merely ends one instance of a multi-instance path
// stops the walk too.
bool is_end_node(const EfiDevicePathProtocol* node) {
  return node->Type == END_DEVICE_PATH_TYPE;
}

}  // namespace

EfiStatus Services::HandleProtocol(EfiHandle handle, const EfiGuid* guid, void** interface) {
  if (auto s = f().enter("HandleProtocol")) return *s;
  if (guid == nullptr || interface == nullptr) return EFI_INVALID_PARAMETER;
  if (f().find_handle(handle) == nullptr) return EFI_INVALID_PARAMETER;
  // The slot tells a missing protocol (null slot, EFI_UNSUPPORTED) from one added with a null
  // interface, which succeeds and hands back null.
  void* const* slot = f().find_protocol_slot(handle, *guid);
  if (slot == nullptr) return EFI_UNSUPPORTED;
  *interface = f().handed_out(*guid, *slot);
  return EFI_SUCCESS;
}

EfiStatus Services::LocateHandle(EfiLocateSearchType search, const EfiGuid* guid, void*,
                                 EfiUintn* size, EfiHandle* buffer) {
  if (auto s = f().enter("LocateHandle")) return *s;
  FakeFirmware& fw = f();
  if (size == nullptr) return EFI_INVALID_PARAMETER;
  std::vector<EfiHandle> found;
  if (search == AllHandles) {
    // handles_ is keyed by handle value, so this order can differ from the creation order that
    // handles_with gives.
    for (const auto& [h, _] : fw.handles_) found.push_back(h);
  } else if (search == ByProtocol && guid != nullptr) {
    found = fw.handles_with(*guid);
  } else {
    return EFI_INVALID_PARAMETER;
  }
  if (found.empty()) return EFI_NOT_FOUND;
  const EfiUintn needed = found.size() * sizeof(EfiHandle);
  // A null buffer or too little room yields the size needed: three handles of 8 bytes give 24. An
  // empty result has already returned EFI_NOT_FOUND, with *size left as it was.
  if (*size < needed || buffer == nullptr) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::copy(found.begin(), found.end(), buffer);
  *size = needed + fw.handle_list_overstates;
  return EFI_SUCCESS;
}

EfiStatus Services::LocateDevicePath(const EfiGuid* guid, EfiDevicePathProtocol** path,
                                     EfiHandle* device) {
  if (auto s = f().enter("LocateDevicePath")) return *s;
  FakeFirmware& fw = f();
  if (guid == nullptr || path == nullptr || *path == nullptr || device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The handle whose own path is the longest node-wise prefix of *path.
  size_t best_length = 0;
  EfiHandle best = nullptr;
  for (EfiHandle h : fw.handles_with(*guid)) {
    // Read through find_protocol and not handed_out, so hand_out_null_interface on device paths
    // leaves this matching intact.
    auto* own = static_cast<const EfiDevicePathProtocol*>(
        fw.find_protocol(h, EFI_DEVICE_PATH_PROTOCOL_GUID));
    if (own == nullptr) continue;
    const uint8_t* a = reinterpret_cast<const uint8_t*>(own);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(*path);
    size_t matched = 0;
    bool whole = false;
    for (;;) {
      auto* na = reinterpret_cast<const EfiDevicePathProtocol*>(a + matched);
      auto* nb = reinterpret_cast<const EfiDevicePathProtocol*>(b + matched);
      // The handle's own path is tested for its end first: it is a prefix once its nodes have all
      // matched, however much of *path remains.
      if (is_end_node(na)) {
        whole = true;
        break;
      }
      const size_t length = device_path_length(na);
      // A length shorter than the header cannot be a valid step, so it ends the match. Lengths are
      // compared before memcmp, which then stays within both nodes. As na is not an end node,
      // equal bytes mean nb is not one either, so the walk does not step beyond the end of *path.
      if (length < sizeof(EfiDevicePathProtocol) || device_path_length(nb) != length ||
          memcmp(na, nb, length) != 0) {
        break;
      }
      matched += length;
    }
    // While best is null even an empty path (0 bytes matched) is accepted; on a tie the handle
    // created first stays. If *path has nodes A, B, C of 12, 6 and 8 bytes, a handle at A matches
    // 12 and one at A, B matches 18, so the second wins and *path moves on 18 bytes, to C.
    if (whole && (best == nullptr || matched > best_length)) {
      best = h;
      best_length = matched;
    }
  }
  if (best == nullptr) return EFI_NOT_FOUND;
  *path = reinterpret_cast<EfiDevicePathProtocol*>(reinterpret_cast<uint8_t*>(*path) +
                                                   best_length);
  *device = best;
  return EFI_SUCCESS;
}

EfiStatus Services::InstallConfigurationTable(const EfiGuid* guid, void* table) {
  if (auto s = f().enter("InstallConfigurationTable")) return *s;
  FakeFirmware& fw = f();
  if (guid == nullptr) return EFI_INVALID_PARAMETER;
  auto it = std::find_if(fw.config_.begin(), fw.config_.end(),
                         [&](const EfiConfigurationTable& t) { return t.VendorGuid == *guid; });
  // A null table removes the entry, a known GUID has its pointer replaced in place, and a new GUID
  // is appended.
  if (table == nullptr) {
    if (it == fw.config_.end()) return EFI_NOT_FOUND;
    fw.config_.erase(it);
  } else if (it != fw.config_.end()) {
    it->VendorTable = table;
  } else {
    fw.config_.push_back(EfiConfigurationTable{*guid, table});
  }
  fw.refresh_configuration();
  return EFI_SUCCESS;
}

EfiStatus Services::DisconnectController(EfiHandle controller, EfiHandle, EfiHandle) {
  if (auto s = f().enter("DisconnectController")) return *s;
  if (f().find_handle(controller) == nullptr) return EFI_INVALID_PARAMETER;
  // The call is only recorded: the handle keeps its protocols.
  f().disconnected_.push_back(controller);
  return EFI_SUCCESS;
}

EfiStatus Services::LocateProtocol(const EfiGuid* guid, void*, void** interface) {
  if (auto s = f().enter("LocateProtocol")) return *s;
  if (guid == nullptr || interface == nullptr) return EFI_INVALID_PARAMETER;
  const std::vector<EfiHandle> found = f().handles_with(*guid);
  if (found.empty()) return EFI_NOT_FOUND;
  *interface = f().handed_out(*guid, f().find_protocol(found.front(), *guid));
  return EFI_SUCCESS;
}

// HandleProtocol and LocateProtocol pass their result through here; internal lookups with
// find_protocol do not.
void* FakeFirmware::handed_out(const EfiGuid& guid, void* interface) const {
  const bool null = std::find(null_interfaces_.begin(), null_interfaces_.end(), guid) !=
                    null_interfaces_.end();
  return null ? nullptr : interface;
}

// Must run after each insertion or removal in config_: push_back may move the array, and the
// system table holds a raw pointer to it.
void FakeFirmware::refresh_configuration() {
  system_table_.NumberOfTableEntries = config_.size();
  system_table_.ConfigurationTable = config_.empty() ? nullptr : config_.data();
}

void FakeFirmware::add_configuration_table(const EfiGuid& guid, void* table) {
  config_.push_back(EfiConfigurationTable{guid, table});
  refresh_configuration();
}

void* FakeFirmware::configuration_table(const EfiGuid& guid) const {
  for (const EfiConfigurationTable& t : config_) {
    if (t.VendorGuid == guid) return t.VendorTable;
  }
  return nullptr;
}

// The handle is the address of a one-byte heap object, so it is unique and stays valid when
// handle_storage_ grows.
EfiHandle FakeFirmware::add_handle() {
  handle_storage_.push_back(std::make_unique<char>(0));
  EfiHandle h = handle_storage_.back().get();
  handles_[h] = Handle{};
  return h;
}

// An unknown handle makes at() throw std::out_of_range. If a GUID is added twice to one handle,
// lookups find the first.
void FakeFirmware::add_protocol(EfiHandle handle, const EfiGuid& guid, void* interface) {
  handles_.at(handle).protocols.emplace_back(guid, interface);
}

FakeFirmware::Handle* FakeFirmware::find_handle(EfiHandle handle) {
  auto it = handles_.find(handle);
  return it == handles_.end() ? nullptr : &it->second;
}

// The result points into the handle's protocol vector, so a later add_protocol on that handle may
// invalidate it.
void* const* FakeFirmware::find_protocol_slot(EfiHandle handle, const EfiGuid& guid) {
  Handle* h = find_handle(handle);
  if (h == nullptr) return nullptr;
  for (const auto& [g, p] : h->protocols) {
    if (g == guid) return &p;
  }
  return nullptr;
}

void* FakeFirmware::find_protocol(EfiHandle handle, const EfiGuid& guid) {
  void* const* slot = find_protocol_slot(handle, guid);
  return slot == nullptr ? nullptr : *slot;
}

// In the order the handles were created.
std::vector<EfiHandle> FakeFirmware::handles_with(const EfiGuid& guid) const {
  std::vector<EfiHandle> found;
  for (const auto& storage : handle_storage_) {
    EfiHandle h = storage.get();
    for (const auto& [g, p] : handles_.at(h).protocols) {
      if (g == guid) {
        found.push_back(h);
        // One match is enough; going on could list the handle twice.
        break;
      }
    }
  }
  return found;
}

}  // namespace fake
