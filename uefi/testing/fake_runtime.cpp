// Leaving boot services and the runtime services.

#include "uefi/testing/fake_services.h"

#include <string.h>

namespace fake {

EfiStatus Services::ExitBootServices(EfiHandle image, EfiUintn key) {
  if (auto s = f().enter("ExitBootServices")) return *s;
  FakeFirmware& fw = f();
  if (image != fw.image_handle_ || key != fw.map_key_) return EFI_INVALID_PARAMETER;
  fw.exited_ = true;
  return EFI_SUCCESS;
}

EfiStatus Services::SetVirtualAddressMap(EfiUintn size, EfiUintn descriptor_size,
                                         uint32_t version, EfiMemoryDescriptor* map) {
  if (auto s = f().enter("SetVirtualAddressMap", false)) return *s;
  FakeFirmware& fw = f();
  if (!fw.exited_) return EFI_UNSUPPORTED;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(map);
  fw.virtual_map_calls_.push_back(VirtualMapCall{
      size, descriptor_size, version,
      bytes == nullptr ? std::vector<uint8_t>{} : std::vector<uint8_t>(bytes, bytes + size)});
  return EFI_SUCCESS;
}

EfiStatus Services::GetVariable(const Char16* name, const EfiGuid* guid, uint32_t* attributes,
                                EfiUintn* size, void* data) {
  if (auto s = f().enter("GetVariable", false)) return *s;
  if (name == nullptr || guid == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  for (const auto& v : f().variables_) {
    if (v.name != name || !(v.guid == *guid)) continue;
    if (*size < v.data.size()) {
      *size = v.data.size();
      return EFI_BUFFER_TOO_SMALL;
    }
    if (data == nullptr && !v.data.empty()) return EFI_INVALID_PARAMETER;
    if (!v.data.empty()) memcpy(data, v.data.data(), v.data.size());
    *size = v.data.size();
    if (attributes != nullptr) *attributes = v.attributes;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

void FakeFirmware::set_variable(const std::u16string& name, const EfiGuid& guid,
                                uint32_t attributes, std::vector<uint8_t> data) {
  variables_.push_back(Variable{name, guid, attributes, std::move(data)});
}

}  // namespace fake
