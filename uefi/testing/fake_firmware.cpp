#include "uefi/testing/fake_firmware.h"

#include <string.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#if defined(__has_include)
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

namespace fake {

namespace {

FakeFirmware* active_firmware = nullptr;

// Pool memory is not cleared by real firmware either.
constexpr uint8_t POOL_FILL = 0xA5;

uint64_t end_of(const EfiMemoryDescriptor& d) {
  return d.PhysicalStart + d.NumberOfPages * EFI_PAGE_SIZE;
}

size_t device_path_length(const EfiDevicePathProtocol* node) {
  return static_cast<size_t>(node->Length[0] | node->Length[1] << 8);
}

bool is_end_node(const EfiDevicePathProtocol* node) {
  return node->Type == END_DEVICE_PATH_TYPE;
}

// The record whose protocol member a firmware call got as its self pointer.
template <typename Record, typename Protocol>
Record* owner_of(const std::vector<std::unique_ptr<Record>>& records, const Protocol* self) {
  for (const auto& r : records) {
    if (&r->protocol == self) return r.get();
  }
  return nullptr;
}

}  // namespace

// The firmware's entry points: each counts the call, applies injected
// failures and then works on the active fake.
struct Services {
  static FakeFirmware& f() { return FakeFirmware::active(); }

  // Boot services.
  static EfiStatus AllocatePages(EfiAllocateType type, EfiMemoryType memory_type, EfiUintn pages,
                                 EfiPhysicalAddress* memory) {
    const std::optional<EfiStatus> failure = f().enter("AllocatePages");
    if (memory != nullptr) {
      f().page_requests_.push_back(
          PageRequest{f().call_count_, type, memory_type, pages, *memory});
    }
    if (failure) return *failure;
    if (memory == nullptr) return EFI_INVALID_PARAMETER;
    return f().allocate_pages(type, memory_type, pages, memory);
  }
  static EfiStatus FreePages(EfiPhysicalAddress memory, EfiUintn pages) {
    if (auto s = f().enter("FreePages")) return *s;
    return f().free_pages(memory, pages);
  }
  static EfiStatus GetMemoryMap(EfiUintn* size, EfiMemoryDescriptor* map, EfiUintn* key,
                                EfiUintn* descriptor_size, uint32_t* version) {
    if (auto s = f().enter("GetMemoryMap")) return *s;
    FakeFirmware& fw = f();
    if (size == nullptr) return EFI_INVALID_PARAMETER;
    const EfiUintn needed = fw.regions_.size() * fw.descriptor_size_;
    if (*size < needed || map == nullptr) {
      *size = needed;
      if (descriptor_size != nullptr && fw.too_small_sets_descriptor_size) {
        *descriptor_size = fw.descriptor_size_;
      }
      return EFI_BUFFER_TOO_SMALL;
    }
    if (key == nullptr || descriptor_size == nullptr || version == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    uint8_t* out = reinterpret_cast<uint8_t*>(map);
    for (const EfiMemoryDescriptor& d : fw.regions_) {
      memset(out, 0, fw.descriptor_size_);
      memcpy(out, &d, sizeof d);
      out += fw.descriptor_size_;
    }
    *size = needed;
    *key = fw.map_key_;
    *descriptor_size = fw.descriptor_size_;
    *version = EFI_MEMORY_DESCRIPTOR_VERSION;
    return EFI_SUCCESS;
  }
  static EfiStatus AllocatePool(EfiMemoryType type, EfiUintn size, void** buffer) {
    if (auto s = f().enter("AllocatePool")) return *s;
    FakeFirmware& fw = f();
    fw.pool_requests_.push_back(size);
    if (buffer == nullptr) return EFI_INVALID_PARAMETER;
    void* p = fw.pool_allocate(size);
    if (p == nullptr) return EFI_OUT_OF_RESOURCES;
    memset(p, POOL_FILL, size);
    fw.pool_[p] = PoolBlock{type, size, fw.call_count_};
    if (fw.pool_changes_map) ++fw.map_key_;
    *buffer = p;
    return EFI_SUCCESS;
  }
  static EfiStatus FreePool(void* buffer) {
    if (auto s = f().enter("FreePool")) return *s;
    FakeFirmware& fw = f();
    auto it = fw.pool_.find(buffer);
    if (it == fw.pool_.end()) {
      ++fw.bad_frees_;
      return EFI_INVALID_PARAMETER;
    }
    fw.pool_release(buffer, it->second.size);
    fw.pool_.erase(it);
    if (fw.pool_changes_map) ++fw.map_key_;
    return EFI_SUCCESS;
  }
  static EfiStatus CreateEvent(uint32_t type, EfiUintn, EfiEventNotify, void*, EfiEvent* event) {
    if (auto s = f().enter("CreateEvent")) return *s;
    if (event == nullptr) return EFI_INVALID_PARAMETER;
    Event* e = new Event;
    e->type = type;
    f().events_.insert(e);
    *event = e;
    return EFI_SUCCESS;
  }
  static EfiStatus SetTimer(EfiEvent event, EfiTimerDelay type, uint64_t trigger) {
    if (auto s = f().enter("SetTimer")) return *s;
    Event* e = static_cast<Event*>(event);
    if (f().events_.count(e) == 0 || (e->type & EVT_TIMER) == 0) return EFI_INVALID_PARAMETER;
    e->armed = type != TimerCancel;
    e->trigger_100ns = trigger;
    return EFI_SUCCESS;
  }
  static EfiStatus WaitForEvent(EfiUintn count, EfiEvent* events, EfiUintn* index) {
    if (auto s = f().enter("WaitForEvent")) return *s;
    FakeFirmware& fw = f();
    if (count == 0 || events == nullptr || index == nullptr) return EFI_INVALID_PARAMETER;
    // A pending key signals at once; otherwise the first armed timer fires.
    for (EfiUintn i = 0; i < count; ++i) {
      if (events[i] == fw.key_event_.get() && !fw.keys_.empty()) {
        *index = i;
        return EFI_SUCCESS;
      }
    }
    for (EfiUintn i = 0; i < count; ++i) {
      Event* e = static_cast<Event*>(events[i]);
      if (fw.events_.count(e) != 0 && e->armed) {
        fw.waited_100ns_ += e->trigger_100ns;
        e->armed = false;
        *index = i;
        return EFI_SUCCESS;
      }
    }
    // Nothing could ever signal: real firmware would hang here.
    return EFI_INVALID_PARAMETER;
  }
  static EfiStatus CloseEvent(EfiEvent event) {
    if (auto s = f().enter("CloseEvent")) return *s;
    Event* e = static_cast<Event*>(event);
    if (f().events_.erase(e) == 0) return EFI_INVALID_PARAMETER;
    delete e;
    return EFI_SUCCESS;
  }
  static EfiStatus HandleProtocol(EfiHandle handle, const EfiGuid* guid, void** interface) {
    if (auto s = f().enter("HandleProtocol")) return *s;
    if (guid == nullptr || interface == nullptr) return EFI_INVALID_PARAMETER;
    if (f().find_handle(handle) == nullptr) return EFI_INVALID_PARAMETER;
    void* p = f().find_protocol(handle, *guid);
    if (p == nullptr) return EFI_UNSUPPORTED;
    *interface = p;
    return EFI_SUCCESS;
  }
  static EfiStatus LocateHandle(EfiLocateSearchType search, const EfiGuid* guid, void*,
                                EfiUintn* size, EfiHandle* buffer) {
    if (auto s = f().enter("LocateHandle")) return *s;
    FakeFirmware& fw = f();
    if (size == nullptr) return EFI_INVALID_PARAMETER;
    std::vector<EfiHandle> found;
    if (search == AllHandles) {
      for (const auto& [h, _] : fw.handles_) found.push_back(h);
    } else if (search == ByProtocol && guid != nullptr) {
      found = fw.handles_with(*guid);
    } else {
      return EFI_INVALID_PARAMETER;
    }
    if (found.empty()) return EFI_NOT_FOUND;
    const EfiUintn needed = found.size() * sizeof(EfiHandle);
    if (*size < needed || buffer == nullptr) {
      *size = needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    std::copy(found.begin(), found.end(), buffer);
    *size = needed;
    return EFI_SUCCESS;
  }
  static EfiStatus LocateDevicePath(const EfiGuid* guid, EfiDevicePathProtocol** path,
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
        if (is_end_node(na)) {
          whole = true;
          break;
        }
        const size_t length = device_path_length(na);
        if (length < sizeof(EfiDevicePathProtocol) || device_path_length(nb) != length ||
            memcmp(na, nb, length) != 0) {
          break;
        }
        matched += length;
      }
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
  static EfiStatus InstallConfigurationTable(const EfiGuid* guid, void* table) {
    if (auto s = f().enter("InstallConfigurationTable")) return *s;
    FakeFirmware& fw = f();
    if (guid == nullptr) return EFI_INVALID_PARAMETER;
    auto it = std::find_if(fw.config_.begin(), fw.config_.end(),
                           [&](const EfiConfigurationTable& t) { return t.VendorGuid == *guid; });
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
  static EfiStatus ExitBootServices(EfiHandle image, EfiUintn key) {
    if (auto s = f().enter("ExitBootServices")) return *s;
    FakeFirmware& fw = f();
    if (image != fw.image_handle_ || key != fw.map_key_) return EFI_INVALID_PARAMETER;
    fw.exited_ = true;
    return EFI_SUCCESS;
  }
  static EfiStatus Stall(EfiUintn microseconds) {
    if (auto s = f().enter("Stall")) return *s;
    f().stalled_us_ += microseconds;
    return EFI_SUCCESS;
  }
  static EfiStatus DisconnectController(EfiHandle controller, EfiHandle, EfiHandle) {
    if (auto s = f().enter("DisconnectController")) return *s;
    if (f().find_handle(controller) == nullptr) return EFI_INVALID_PARAMETER;
    f().disconnected_.push_back(controller);
    return EFI_SUCCESS;
  }
  static EfiStatus LocateProtocol(const EfiGuid* guid, void*, void** interface) {
    if (auto s = f().enter("LocateProtocol")) return *s;
    if (guid == nullptr || interface == nullptr) return EFI_INVALID_PARAMETER;
    const std::vector<EfiHandle> found = f().handles_with(*guid);
    if (found.empty()) return EFI_NOT_FOUND;
    *interface = f().find_protocol(found.front(), *guid);
    return EFI_SUCCESS;
  }

  // Runtime services.
  static EfiStatus SetVirtualAddressMap(EfiUintn size, EfiUintn descriptor_size,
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
  static EfiStatus GetVariable(const Char16* name, const EfiGuid* guid, uint32_t* attributes,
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

  // Console.
  static EfiStatus OutputString(EfiSimpleTextOutputProtocol*, const Char16* text) {
    if (auto s = f().enter("ConOut.OutputString")) return *s;
    std::u16string chunk(text);
    f().console_ += chunk;
    f().console_writes_.push_back(chunk);
    return EFI_SUCCESS;
  }
  static EfiStatus ReadKeyStroke(EfiSimpleTextInputProtocol*, EfiInputKey* key) {
    if (auto s = f().enter("ConIn.ReadKeyStroke")) return *s;
    FakeFirmware& fw = f();
    if (key == nullptr) return EFI_INVALID_PARAMETER;
    if (fw.keys_.empty()) return EFI_NOT_READY;
    key->ScanCode = fw.keys_.front().scan_code;
    key->UnicodeChar = fw.keys_.front().unicode_char;
    fw.keys_.erase(fw.keys_.begin());
    return EFI_SUCCESS;
  }

  // Graphics Output.
  static GraphicsOutput* gop(EfiGraphicsOutputProtocol* self) {
    return owner_of(f().graphics_, self);
  }
  static EfiStatus QueryMode(EfiGraphicsOutputProtocol* self, uint32_t mode, EfiUintn* size,
                             EfiGraphicsOutputModeInformation** info) {
    if (auto s = f().enter("Gop.QueryMode")) return *s;
    GraphicsOutput* g = gop(self);
    if (g == nullptr || size == nullptr || info == nullptr || mode >= g->modes.size()) {
      return EFI_INVALID_PARAMETER;
    }
    // The caller frees the copy with FreePool, as from real firmware; the
    // firmware's own allocation is no AllocatePool call of the stub.
    void* copy = f().pool_allocate(sizeof(EfiGraphicsOutputModeInformation));
    if (copy == nullptr) return EFI_OUT_OF_RESOURCES;
    f().pool_[copy] = PoolBlock{EfiBootServicesData, sizeof(EfiGraphicsOutputModeInformation)};
    memcpy(copy, &g->modes[mode], sizeof(EfiGraphicsOutputModeInformation));
    *size = sizeof(EfiGraphicsOutputModeInformation);
    *info = static_cast<EfiGraphicsOutputModeInformation*>(copy);
    return EFI_SUCCESS;
  }
  static EfiStatus SetMode(EfiGraphicsOutputProtocol* self, uint32_t mode) {
    if (auto s = f().enter("Gop.SetMode")) return *s;
    GraphicsOutput* g = gop(self);
    if (g == nullptr || mode >= g->modes.size()) return EFI_UNSUPPORTED;
    g->set_mode_calls += 1;
    g->mode.Mode = mode;
    g->info = g->modes[mode];
    return EFI_SUCCESS;
  }

  // Files.
  static FakeFirmware::OpenFile* open_file(EfiFileProtocol* self) {
    return owner_of(f().open_files_, self);
  }
  static EfiFileProtocol* new_file(const File* file) {
    auto o = std::make_unique<FakeFirmware::OpenFile>();
    o->protocol.Revision = 0x00010000;
    o->protocol.Open = Open;
    o->protocol.Close = Close;
    o->protocol.Read = Read;
    o->protocol.GetInfo = GetInfo;
    o->file = file;
    o->position = 0;
    EfiFileProtocol* p = &o->protocol;
    f().open_files_.push_back(std::move(o));
    return p;
  }
  static EfiStatus OpenVolume(EfiSimpleFileSystemProtocol*, EfiFileProtocol** root) {
    if (auto s = f().enter("Fs.OpenVolume")) return *s;
    if (root == nullptr) return EFI_INVALID_PARAMETER;
    *root = new_file(nullptr);
    return EFI_SUCCESS;
  }
  static EfiStatus Open(EfiFileProtocol* self, EfiFileProtocol** out, const Char16* name,
                        uint64_t mode, uint64_t) {
    if (auto s = f().enter("File.Open")) return *s;
    FakeFirmware::OpenFile* dir = open_file(self);
    if (dir == nullptr || dir->file != nullptr || out == nullptr || name == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    if (mode != EFI_FILE_MODE_READ) return EFI_WRITE_PROTECTED;
    auto it = f().files_.find(name);
    if (it == f().files_.end()) return EFI_NOT_FOUND;
    *out = new_file(&it->second);
    return EFI_SUCCESS;
  }
  static EfiStatus Close(EfiFileProtocol* self) {
    if (auto s = f().enter("File.Close")) return *s;
    auto& files = f().open_files_;
    auto it = std::find_if(files.begin(), files.end(),
                           [&](const auto& o) { return &o->protocol == self; });
    if (it == files.end()) return EFI_INVALID_PARAMETER;
    files.erase(it);
    return EFI_SUCCESS;
  }
  static EfiStatus Read(EfiFileProtocol* self, EfiUintn* size, void* buffer) {
    if (auto s = f().enter("File.Read")) return *s;
    FakeFirmware::OpenFile* o = open_file(self);
    if (o == nullptr || o->file == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
    size_t n = std::min<size_t>(*size, o->file->data.size() - o->position);
    if (o->file->max_read != 0) n = std::min(n, o->file->max_read);
    if (n != 0) memcpy(buffer, o->file->data.data() + o->position, n);
    o->position += n;
    *size = n + o->file->read_overstates;
    return EFI_SUCCESS;
  }
  static EfiStatus GetInfo(EfiFileProtocol* self, const EfiGuid* type, EfiUintn* size,
                           void* buffer) {
    if (auto s = f().enter("File.GetInfo")) return *s;
    FakeFirmware::OpenFile* o = open_file(self);
    if (o == nullptr || type == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
    if (!(*type == EFI_FILE_INFO_ID)) return EFI_UNSUPPORTED;
    std::u16string name;
    for (const auto& [n, file] : f().files_) {
      if (&file == o->file) name = n;
    }
    const size_t needed = offsetof(EfiFileInfo, FileName) + (name.size() + 1) * sizeof(Char16);
    if (*size < needed) {
      *size = needed;
      return EFI_BUFFER_TOO_SMALL;
    }
    EfiFileInfo* info = static_cast<EfiFileInfo*>(buffer);
    memset(info, 0, needed);
    info->Size = needed;
    const uint64_t file_size = o->file == nullptr ? 0 : o->file->data.size();
    info->FileSize = o->file != nullptr && o->file->reported_size ? *o->file->reported_size
                                                                  : file_size;
    info->PhysicalSize = file_size;
    memcpy(info->FileName, name.c_str(), (name.size() + 1) * sizeof(Char16));
    *size = needed;
    return EFI_SUCCESS;
  }

  // RNG.
  static EfiStatus GetRNG(EfiRngProtocol*, const EfiGuid* algorithm, EfiUintn length,
                          uint8_t* value) {
    if (auto s = f().enter("Rng.GetRNG")) return *s;
    FakeFirmware& fw = f();
    const bool raw = algorithm != nullptr && *algorithm == EFI_RNG_ALGORITHM_RAW;
    fw.rng_algorithms_.push_back(algorithm == nullptr ? 0 : raw ? 1 : 2);
    if (value == nullptr) return EFI_INVALID_PARAMETER;
    if (algorithm == nullptr ? !fw.rng_default_ : !raw || !fw.rng_raw_) return EFI_UNSUPPORTED;
    for (EfiUintn i = 0; i < length; ++i) value[i] = ++fw.rng_next_;
    return EFI_SUCCESS;
  }

  // TCG2.
  static EfiStatus GetEventLog(EfiTcg2Protocol*, EfiTcg2EventLogFormat format,
                               EfiPhysicalAddress* location, EfiPhysicalAddress* last,
                               EfiBoolean* truncated) {
    if (auto s = f().enter("Tcg2.GetEventLog")) return *s;
    auto it = f().tcg2_logs_.find(format);
    if (it == f().tcg2_logs_.end()) return EFI_INVALID_PARAMETER;
    if (it->second.status != EFI_SUCCESS) return it->second.status;
    if (location == nullptr || last == nullptr || truncated == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    *location = it->second.location;
    *last = it->second.last_entry;
    *truncated = 0;
    return EFI_SUCCESS;
  }

  // PCI I/O.
  static PciDevice* pci(EfiPciIoProtocol* self) { return owner_of(f().pci_, self); }
  static EfiStatus GetLocation(EfiPciIoProtocol* self, EfiUintn* segment, EfiUintn* bus,
                               EfiUintn* device, EfiUintn* function) {
    if (auto s = f().enter("PciIo.GetLocation")) return *s;
    PciDevice* d = pci(self);
    if (d == nullptr || !segment || !bus || !device || !function) return EFI_INVALID_PARAMETER;
    *segment = d->segment;
    *bus = d->bus;
    *device = d->device;
    *function = d->function;
    return EFI_SUCCESS;
  }
  static EfiStatus config_access(EfiPciIoProtocol* self, EfiPciIoProtocolWidth width,
                                 uint32_t offset, EfiUintn count, void* buffer, bool write) {
    PciDevice* d = pci(self);
    if (d == nullptr || buffer == nullptr || width > EfiPciIoWidthUint64) {
      return EFI_INVALID_PARAMETER;
    }
    const size_t bytes = (size_t{1} << width) * count;
    if (offset > sizeof d->config || bytes > sizeof d->config - offset) {
      return EFI_INVALID_PARAMETER;
    }
    if (write) {
      memcpy(d->config + offset, buffer, bytes);
      d->config_writes += 1;
    } else {
      memcpy(buffer, d->config + offset, bytes);
    }
    return EFI_SUCCESS;
  }
  static EfiStatus PciRead(EfiPciIoProtocol* self, EfiPciIoProtocolWidth width, uint32_t offset,
                           EfiUintn count, void* buffer) {
    if (auto s = f().enter("PciIo.Pci.Read")) return *s;
    return config_access(self, width, offset, count, buffer, false);
  }
  static EfiStatus PciWrite(EfiPciIoProtocol* self, EfiPciIoProtocolWidth width,
                            uint32_t offset, EfiUintn count, void* buffer) {
    if (auto s = f().enter("PciIo.Pci.Write")) return *s;
    return config_access(self, width, offset, count, buffer, true);
  }

  // Load File 2.
  static EfiStatus LoadFile(EfiLoadFile2Protocol*, EfiDevicePathProtocol*, EfiBoolean policy,
                            EfiUintn* size, void* buffer) {
    if (auto s = f().enter("LoadFile2.LoadFile")) return *s;
    const std::vector<uint8_t>& data = f().initrd_;
    if (size == nullptr || policy != 0) return EFI_INVALID_PARAMETER;
    if (f().initrd_provider) return f().initrd_provider(size, buffer);
    if (buffer == nullptr || *size < data.size()) {
      *size = data.size();
      return EFI_BUFFER_TOO_SMALL;
    }
    if (!data.empty()) memcpy(buffer, data.data(), data.size());
    *size = data.size();
    return EFI_SUCCESS;
  }
};

FakeFirmware::FakeFirmware(uint32_t descriptor_size) : descriptor_size_(descriptor_size) {
  if (active_firmware != nullptr) throw std::logic_error("one fake firmware at a time");
  if (descriptor_size < sizeof(EfiMemoryDescriptor)) {
    throw std::invalid_argument("descriptor size below 40");
  }
  active_firmware = this;

  boot_.Hdr.Signature = 0x56524553544f4f42;  // "BOOTSERV"
  boot_.AllocatePages = Services::AllocatePages;
  boot_.FreePages = Services::FreePages;
  boot_.GetMemoryMap = Services::GetMemoryMap;
  boot_.AllocatePool = Services::AllocatePool;
  boot_.FreePool = Services::FreePool;
  boot_.CreateEvent = Services::CreateEvent;
  boot_.SetTimer = Services::SetTimer;
  boot_.WaitForEvent = Services::WaitForEvent;
  boot_.CloseEvent = Services::CloseEvent;
  boot_.HandleProtocol = Services::HandleProtocol;
  boot_.LocateHandle = Services::LocateHandle;
  boot_.LocateDevicePath = Services::LocateDevicePath;
  boot_.InstallConfigurationTable = Services::InstallConfigurationTable;
  boot_.ExitBootServices = Services::ExitBootServices;
  boot_.Stall = Services::Stall;
  boot_.DisconnectController = Services::DisconnectController;
  boot_.LocateProtocol = Services::LocateProtocol;

  runtime_.Hdr.Signature = 0x56524553544e5552;  // "RUNTSERV"
  runtime_.SetVirtualAddressMap = Services::SetVirtualAddressMap;
  runtime_.GetVariable = Services::GetVariable;

  con_out_.OutputString = Services::OutputString;
  key_event_ = std::make_unique<Event>();
  con_in_.ReadKeyStroke = Services::ReadKeyStroke;
  con_in_.WaitForKey = key_event_.get();

  file_system_.Revision = 0x00010000;
  file_system_.OpenVolume = Services::OpenVolume;
  rng_.GetRNG = Services::GetRNG;
  tcg2_.GetEventLog = Services::GetEventLog;
  load_file2_.LoadFile = Services::LoadFile;

  image_handle_ = add_handle();
  device_handle_ = add_handle();
  loaded_image_.Revision = 0x1000;
  loaded_image_.SystemTable = &system_table_;
  loaded_image_.DeviceHandle = device_handle_;
  loaded_image_.ImageCodeType = EfiLoaderCode;
  loaded_image_.ImageDataType = EfiLoaderData;
  add_protocol(image_handle_, EFI_LOADED_IMAGE_PROTOCOL_GUID, &loaded_image_);

  system_table_.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  system_table_.Hdr.Revision = (2 << 16) | 70;
  system_table_.Hdr.HeaderSize = sizeof(EfiSystemTable);
  system_table_.ConIn = &con_in_;
  system_table_.ConOut = &con_out_;
  system_table_.StdErr = &con_out_;
  system_table_.BootServices = &boot_;
  system_table_.RuntimeServices = &runtime_;
  refresh_configuration();
  ::system_table = &system_table_;
}

FakeFirmware::~FakeFirmware() {
  for (Event* e : events_) delete e;
  for (const Backing& b : backings_) {
    ASAN_UNPOISON_MEMORY_REGION(b.base, b.length);
    munmap(b.base, b.length);
  }
  ::system_table = nullptr;
  active_firmware = nullptr;
}

FakeFirmware& FakeFirmware::active() {
  if (active_firmware == nullptr) throw std::logic_error("no fake firmware");
  return *active_firmware;
}

std::optional<EfiStatus> FakeFirmware::enter(const char* service, bool boot_service) {
  const unsigned number = ++call_count_;
  const unsigned nth = ++calls_[service];
  call_log_.emplace_back(service);
  if (exited_ && boot_service) ++calls_after_exit_;
  if (before_call) before_call(service, number);
  auto by_number = call_failures_.find(number);
  if (by_number != call_failures_.end()) return by_number->second;
  for (const Failure& failure : failures_) {
    if (failure.service == service && (failure.nth == 0 || failure.nth == nth)) {
      return failure.status;
    }
  }
  return std::nullopt;
}

void FakeFirmware::fail(const std::string& service, EfiStatus status, unsigned nth) {
  failures_.push_back(Failure{service, nth, status});
}

void FakeFirmware::fail_call_number(unsigned call_number, EfiStatus status) {
  call_failures_[call_number] = status;
}

void FakeFirmware::clear_failures() {
  failures_.clear();
  call_failures_.clear();
}

void FakeFirmware::clear_calls() {
  calls_.clear();
  call_log_.clear();
  call_count_ = 0;
}

unsigned FakeFirmware::calls(const std::string& service) const {
  auto it = calls_.find(service);
  return it == calls_.end() ? 0 : it->second;
}

void FakeFirmware::add_region(EfiMemoryType type, uint64_t start, uint64_t pages,
                              uint64_t attribute) {
  EfiMemoryDescriptor d{};
  d.Type = type;
  d.PhysicalStart = start;
  d.NumberOfPages = pages;
  d.Attribute = attribute;
  regions_.push_back(d);
  ++map_key_;
}

void* FakeFirmware::map_low(size_t length) {
  int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
#if defined(MAP_32BIT)
  flags |= MAP_32BIT;
#endif
  void* base = mmap(reinterpret_cast<void*>(0x10000000), length, PROT_READ | PROT_WRITE, flags,
                    -1, 0);
  if (base == MAP_FAILED) throw std::runtime_error("no memory below 4 GiB");
  if (reinterpret_cast<uintptr_t>(base) + length > 0x100000000ull) {
    munmap(base, length);
    throw std::runtime_error("memory above 4 GiB");
  }
  backings_.push_back(Backing{base, length});
  return base;
}

// Pool blocks come from an arena below 4 GiB, as on the 32-bit target, with
// poisoned gaps between them; freed blocks stay poisoned until the pool is
// empty again, so a use after FreePool is caught.
void* FakeFirmware::pool_allocate(size_t size) {
  constexpr size_t ARENA = 64 << 20;
  constexpr size_t GAP = 32;
  if (pool_arena_ == nullptr) {
    pool_arena_ = static_cast<uint8_t*>(map_low(ARENA));
    pool_end_ = pool_arena_ + ARENA;
    ASAN_POISON_MEMORY_REGION(pool_arena_, ARENA);
  }
  if (pool_.empty()) pool_next_ = pool_arena_ + GAP;
  const size_t rounded = (size + 7) & ~size_t{7};
  if (size > ARENA || rounded + GAP > static_cast<size_t>(pool_end_ - pool_next_)) {
    return nullptr;
  }
  uint8_t* block = pool_next_;
  pool_next_ += rounded + GAP;
  ASAN_UNPOISON_MEMORY_REGION(block, size);
  return block;
}

void FakeFirmware::pool_release(void* block, size_t size) {
  memset(block, POOL_FILL, size);
  ASAN_POISON_MEMORY_REGION(block, size);
}

void* FakeFirmware::firmware_memory(size_t bytes) {
  return map_low(bytes == 0 ? 1 : bytes);
}

uint64_t FakeFirmware::add_backed_region(uint64_t pages, uint64_t alignment) {
  void* base = map_low(pages * EFI_PAGE_SIZE + alignment);
  const uint64_t start =
      (reinterpret_cast<uint64_t>(base) + alignment - 1) / alignment * alignment;
  add_region(EfiConventionalMemory, start, pages);
  poison(start, pages, true);
  return start;
}

void FakeFirmware::poison(uint64_t start, uint64_t pages, bool poisoned) {
  for (const Backing& b : backings_) {
    const uint64_t low = std::max<uint64_t>(start, reinterpret_cast<uint64_t>(b.base));
    const uint64_t high = std::min<uint64_t>(start + pages * EFI_PAGE_SIZE,
                                             reinterpret_cast<uint64_t>(b.base) + b.length);
    if (low >= high) continue;
    void* p = reinterpret_cast<void*>(low);
    if (poisoned) {
      ASAN_POISON_MEMORY_REGION(p, high - low);
    } else {
      ASAN_UNPOISON_MEMORY_REGION(p, high - low);
    }
  }
}

// Gives the range its own descriptor (or descriptors) of the type, splitting
// the ones it covers in place, then joins neighbours of the same type.
void FakeFirmware::set_range_type(uint64_t start, uint64_t pages, uint32_t type) {
  const uint64_t end = start + pages * EFI_PAGE_SIZE;
  std::vector<EfiMemoryDescriptor> out;
  for (const EfiMemoryDescriptor& d : regions_) {
    const uint64_t low = std::max(start, d.PhysicalStart);
    const uint64_t high = std::min(end, end_of(d));
    if (low >= high) {
      out.push_back(d);
      continue;
    }
    auto piece = [&](uint64_t a, uint64_t b, uint32_t t) {
      if (a >= b) return;
      EfiMemoryDescriptor p = d;
      p.Type = t;
      p.PhysicalStart = a;
      p.NumberOfPages = (b - a) / EFI_PAGE_SIZE;
      out.push_back(p);
    };
    piece(d.PhysicalStart, low, d.Type);
    piece(low, high, type);
    piece(high, end_of(d), d.Type);
  }
  regions_.clear();
  for (const EfiMemoryDescriptor& d : out) {
    if (!regions_.empty()) {
      EfiMemoryDescriptor& last = regions_.back();
      if (last.Type == d.Type && last.Attribute == d.Attribute && end_of(last) == d.PhysicalStart) {
        last.NumberOfPages += d.NumberOfPages;
        continue;
      }
    }
    regions_.push_back(d);
  }
  ++map_key_;
}

EfiStatus FakeFirmware::allocate_pages(EfiAllocateType type, EfiMemoryType memory_type,
                                       uint64_t pages, uint64_t* address) {
  if (pages == 0) return EFI_INVALID_PARAMETER;
  const uint64_t size = pages * EFI_PAGE_SIZE;
  std::optional<uint64_t> chosen;
  if (type == AllocateAddress) {
    if (*address % EFI_PAGE_SIZE != 0) return EFI_INVALID_PARAMETER;
    for (const EfiMemoryDescriptor& d : regions_) {
      if (d.Type == EfiConventionalMemory && d.PhysicalStart <= *address &&
          *address + size <= end_of(d)) {
        chosen = *address;
      }
    }
  } else if (type == AllocateMaxAddress || type == AllocateAnyPages) {
    // Top-down below the maximum, as common firmware does.
    const uint64_t limit = type == AllocateAnyPages ? ~uint64_t{0} : *address;
    for (const EfiMemoryDescriptor& d : regions_) {
      if (d.Type != EfiConventionalMemory || d.NumberOfPages < pages) continue;
      uint64_t top = std::min(end_of(d), limit == ~uint64_t{0} ? limit : limit + 1);
      top &= ~uint64_t{EFI_PAGE_SIZE - 1};
      if (top < d.PhysicalStart + size) continue;
      const uint64_t start = top - size;
      if (!chosen || start > *chosen) chosen = start;
    }
  } else {
    return EFI_INVALID_PARAMETER;
  }
  if (!chosen) return EFI_NOT_FOUND;
  set_range_type(*chosen, pages, memory_type);
  for (uint64_t i = 0; i < pages; ++i) pages_.insert(*chosen + i * EFI_PAGE_SIZE);
  poison(*chosen, pages, false);
  *address = *chosen;
  return EFI_SUCCESS;
}

EfiStatus FakeFirmware::free_pages(uint64_t address, uint64_t pages) {
  if (address % EFI_PAGE_SIZE != 0 || pages == 0) return EFI_INVALID_PARAMETER;
  for (uint64_t i = 0; i < pages; ++i) {
    if (pages_.count(address + i * EFI_PAGE_SIZE) == 0) {
      ++bad_frees_;
      return EFI_NOT_FOUND;
    }
  }
  for (uint64_t i = 0; i < pages; ++i) pages_.erase(address + i * EFI_PAGE_SIZE);
  set_range_type(address, pages, EfiConventionalMemory);
  poison(address, pages, true);
  return EFI_SUCCESS;
}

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

EfiHandle FakeFirmware::add_handle() {
  handle_storage_.push_back(std::make_unique<char>(0));
  EfiHandle h = handle_storage_.back().get();
  handles_[h] = Handle{};
  return h;
}

void FakeFirmware::add_protocol(EfiHandle handle, const EfiGuid& guid, void* interface) {
  handles_.at(handle).protocols.emplace_back(guid, interface);
}

FakeFirmware::Handle* FakeFirmware::find_handle(EfiHandle handle) {
  auto it = handles_.find(handle);
  return it == handles_.end() ? nullptr : &it->second;
}

void* FakeFirmware::find_protocol(EfiHandle handle, const EfiGuid& guid) {
  Handle* h = find_handle(handle);
  if (h == nullptr) return nullptr;
  for (const auto& [g, p] : h->protocols) {
    if (g == guid) return p;
  }
  return nullptr;
}

// In the order the handles were created.
std::vector<EfiHandle> FakeFirmware::handles_with(const EfiGuid& guid) const {
  std::vector<EfiHandle> found;
  for (const auto& storage : handle_storage_) {
    EfiHandle h = storage.get();
    for (const auto& [g, p] : handles_.at(h).protocols) {
      if (g == guid) {
        found.push_back(h);
        break;
      }
    }
  }
  return found;
}

void FakeFirmware::set_load_options(const std::vector<uint8_t>& bytes) {
  // Exactly the bytes given, so that a read past them is caught.
  load_options_ = std::make_unique<uint8_t[]>(bytes.size());
  if (!bytes.empty()) memcpy(load_options_.get(), bytes.data(), bytes.size());
  loaded_image_.LoadOptions = bytes.empty() ? nullptr : load_options_.get();
  loaded_image_.LoadOptionsSize = static_cast<uint32_t>(bytes.size());
}

void FakeFirmware::set_load_options(const std::u16string& text) {
  std::vector<uint8_t> bytes(text.size() * 2);
  if (!text.empty()) memcpy(bytes.data(), text.data(), bytes.size());
  set_load_options(bytes);
}

GraphicsOutput& FakeFirmware::add_graphics_output(
    std::vector<EfiGraphicsOutputModeInformation> modes, uint32_t current_mode, bool console_tag,
    EfiPhysicalAddress frame_buffer) {
  auto g = std::make_unique<GraphicsOutput>();
  g->modes = std::move(modes);
  g->protocol.QueryMode = Services::QueryMode;
  g->protocol.SetMode = Services::SetMode;
  g->protocol.Mode = &g->mode;
  g->mode.MaxMode = static_cast<uint32_t>(g->modes.size());
  g->mode.Mode = current_mode;
  if (current_mode < g->modes.size()) g->info = g->modes[current_mode];
  g->mode.Info = &g->info;
  g->mode.SizeOfInfo = sizeof(EfiGraphicsOutputModeInformation);
  g->mode.FrameBufferBase = frame_buffer;
  g->handle = add_handle();
  add_protocol(g->handle, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &g->protocol);
  if (console_tag) add_protocol(g->handle, CONSOLE_OUT_HANDLE_TAG_GUID, &g->mode);
  graphics_.push_back(std::move(g));
  return *graphics_.back();
}

void FakeFirmware::add_file(const std::u16string& name, File file) {
  if (find_protocol(device_handle_, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID) == nullptr) {
    add_protocol(device_handle_, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &file_system_);
  }
  files_[name] = std::move(file);
}

void FakeFirmware::add_rng(bool raw_supported, bool default_supported) {
  rng_raw_ = raw_supported;
  rng_default_ = default_supported;
  add_protocol(add_handle(), EFI_RNG_PROTOCOL_GUID, &rng_);
}

void FakeFirmware::add_tcg2(std::map<uint32_t, EventLog> logs) {
  tcg2_logs_ = std::move(logs);
  add_protocol(add_handle(), EFI_TCG2_PROTOCOL_GUID, &tcg2_);
}

PciDevice& FakeFirmware::add_pci_device(uint32_t bus, uint16_t class_word, uint16_t command) {
  auto d = std::make_unique<PciDevice>();
  d->protocol.Pci.Read = Services::PciRead;
  d->protocol.Pci.Write = Services::PciWrite;
  d->protocol.GetLocation = Services::GetLocation;
  d->bus = bus;
  d->device = static_cast<uint32_t>(pci_.size());
  d->config[0x04] = static_cast<uint8_t>(command);
  d->config[0x05] = static_cast<uint8_t>(command >> 8);
  d->config[0x0A] = static_cast<uint8_t>(class_word);
  d->config[0x0B] = static_cast<uint8_t>(class_word >> 8);
  d->handle = add_handle();
  add_protocol(d->handle, EFI_PCI_IO_PROTOCOL_GUID, &d->protocol);
  pci_.push_back(std::move(d));
  return *pci_.back();
}

void FakeFirmware::add_initrd(std::vector<uint8_t> data) {
  initrd_ = std::move(data);
  // Vendor media node with the initrd GUID, then the end node.
  initrd_path_ = {MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, 20, 0};
  const uint8_t* guid = reinterpret_cast<const uint8_t*>(&TAVRO_EFI_INITRD_MEDIA_GUID);
  initrd_path_.insert(initrd_path_.end(), guid, guid + sizeof(EfiGuid));
  initrd_path_.insert(initrd_path_.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE,
                                           4, 0});
  EfiHandle h = add_handle();
  add_protocol(h, EFI_DEVICE_PATH_PROTOCOL_GUID, initrd_path_.data());
  add_protocol(h, EFI_LOAD_FILE2_PROTOCOL_GUID, &load_file2_);
}

void FakeFirmware::remove_con_in() { system_table_.ConIn = nullptr; }

void FakeFirmware::clear_console() {
  console_.clear();
  console_writes_.clear();
}

std::string FakeFirmware::console_utf8() const { return to_utf8(console_); }

void FakeFirmware::set_variable(const std::u16string& name, const EfiGuid& guid,
                                uint32_t attributes, std::vector<uint8_t> data) {
  variables_.push_back(Variable{name, guid, attributes, std::move(data)});
}

std::string FakeFirmware::holdings() const {
  std::ostringstream out;
  for (const auto& [p, block] : pool_) {
    out << "pool " << p << " of " << block.size << " bytes, type " << block.type << "\n";
  }
  if (!pages_.empty()) out << pages_.size() << " pages\n";
  if (!open_files_.empty()) out << open_files_.size() << " open files\n";
  if (!events_.empty()) out << events_.size() << " events\n";
  return out.str();
}

std::string to_utf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace fake
