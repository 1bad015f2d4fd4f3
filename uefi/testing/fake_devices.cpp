// The devices a test can add: Graphics Output, the image's file system,
// RNG, TCG2, PCI I/O and the initrd's Load File 2, and the load options.

#include "uefi/testing/fake_services.h"

#include <string.h>

#include <algorithm>

namespace fake {

namespace {

// The record whose protocol member a firmware call got as its self pointer.
template <typename Record, typename Protocol>
Record* owner_of(const std::vector<std::unique_ptr<Record>>& records, const Protocol* self) {
  // Matches by address, which works because the records sit behind unique_ptr and don't move when
  // the vector grows. An unknown pointer, such as that of a closed file, yields null.
  for (const auto& r : records) {
    if (&r->protocol == self) return r.get();
  }
  return nullptr;
}

}  // namespace

GraphicsOutput* Services::gop(EfiGraphicsOutputProtocol* self) {
  return owner_of(f().graphics_, self);
}

EfiStatus Services::QueryMode(EfiGraphicsOutputProtocol* self, uint32_t mode, EfiUintn* size,
                              EfiGraphicsOutputModeInformation** info) {
  if (auto s = f().enter("Gop.QueryMode")) return *s;
  GraphicsOutput* g = gop(self);
  if (g == nullptr || size == nullptr || info == nullptr || mode >= g->modes.size()) {
    return EFI_INVALID_PARAMETER;
  }
  // Success without a mode description, to exercise a caller that must not rely on the status
  // alone.
  if (g->query_gives_no_info) {
    *size = g->query_info_size;
    *info = nullptr;
    return EFI_SUCCESS;
  }
  // The caller frees the copy with FreePool, as from real firmware; the
  // firmware's own allocation is no AllocatePool call of the stub.
  const size_t copy_size = g->query_info_size;
  void* copy = f().pool_allocate(copy_size);
  if (copy == nullptr) return EFI_OUT_OF_RESOURCES;
  // Entered in the pool's books, so holdings lists the copy until the caller frees it.
  f().pool_[copy] = PoolBlock{EfiBootServicesData, copy_size};
  // The smaller size bounds the copy on both sides: a short query_info_size truncates the struct,
  // and a long one doesn't read past it.
  memcpy(copy, &g->modes[mode], std::min(copy_size, sizeof(EfiGraphicsOutputModeInformation)));
  *size = copy_size;
  *info = static_cast<EfiGraphicsOutputModeInformation*>(copy);
  return EFI_SUCCESS;
}

EfiStatus Services::SetMode(EfiGraphicsOutputProtocol* self, uint32_t mode) {
  if (auto s = f().enter("Gop.SetMode")) return *s;
  GraphicsOutput* g = gop(self);
  if (g == nullptr || mode >= g->modes.size()) return EFI_UNSUPPORTED;
  // Counts accepted calls, as a refused mode has returned by now.
  g->set_mode_calls += 1;
  g->mode.Mode = mode;
  // The mode is copied, so later changes to the entry in modes don't show through Info.
  g->info = g->modes[mode];
  g->mode.SizeOfInfo = g->set_mode_info_size;
  if (g->set_mode_gives_no_info) {
    g->mode.Info = nullptr;
  } else if (g->set_mode_info_size < sizeof g->info) {
    // The block is exactly as long as the size reported, so that a read of the missing fields
    // leaves it and can be caught. A later short SetMode frees the previous block, which ends the
    // life of an Info pointer kept from before.
    g->short_info = std::make_unique<uint8_t[]>(g->set_mode_info_size);
    memcpy(g->short_info.get(), &g->info, g->set_mode_info_size);
    g->mode.Info = reinterpret_cast<EfiGraphicsOutputModeInformation*>(g->short_info.get());
  } else {
    g->mode.Info = &g->info;
  }
  return EFI_SUCCESS;
}

FakeFirmware::OpenFile* Services::open_file(EfiFileProtocol* self) {
  return owner_of(f().open_files_, self);
}

// Makes the handle that OpenVolume and Open give out. A null file stands for the root directory.
// The record stays in open_files_, and so in holdings, until Close.
EfiFileProtocol* Services::new_file(const File* file) {
  auto o = std::make_unique<FakeFirmware::OpenFile>();
  o->protocol.Revision = 0x00010000;
  o->protocol.Open = Open;
  o->protocol.Close = Close;
  o->protocol.Read = Read;
  o->protocol.GetInfo = GetInfo;
  o->file = file;
  o->position = 0;
  // Taken before the move, which leaves o empty. The protocol itself stays where it is.
  EfiFileProtocol* p = &o->protocol;
  f().open_files_.push_back(std::move(o));
  return p;
}

EfiStatus Services::OpenVolume(EfiSimpleFileSystemProtocol*, EfiFileProtocol** root) {
  if (auto s = f().enter("Fs.OpenVolume")) return *s;
  if (root == nullptr) return EFI_INVALID_PARAMETER;
  *root = f().open_volume_gives_no_root ? nullptr : new_file(nullptr);
  return EFI_SUCCESS;
}

EfiStatus Services::Open(EfiFileProtocol* self, EfiFileProtocol** out, const Char16* name,
                         uint64_t mode, uint64_t) {
  if (auto s = f().enter("File.Open")) return *s;
  FakeFirmware::OpenFile* dir = open_file(self);
  // Names can be opened from the root alone, so a handle with a file behind it is refused, even if
  // that file is marked as a directory.
  if (dir == nullptr || dir->file != nullptr || out == nullptr || name == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (mode != EFI_FILE_MODE_READ) return EFI_WRITE_PROTECTED;
  // The name is looked up whole, with no splitting at separators.
  auto it = f().files_.find(name);
  if (it == f().files_.end()) return EFI_NOT_FOUND;
  *out = it->second.opens_as_none ? nullptr : new_file(&it->second);
  return EFI_SUCCESS;
}

EfiStatus Services::Close(EfiFileProtocol* self) {
  if (auto s = f().enter("File.Close")) return *s;
  auto& files = f().open_files_;
  auto it = std::find_if(files.begin(), files.end(),
                         [&](const auto& o) { return &o->protocol == self; });
  if (it == files.end()) return EFI_INVALID_PARAMETER;
  // Destroys the record together with the protocol that self points to, so the handle must not be
  // used again.
  files.erase(it);
  return EFI_SUCCESS;
}

EfiStatus Services::Read(EfiFileProtocol* self, EfiUintn* size, void* buffer) {
  if (auto s = f().enter("File.Read")) return *s;
  FakeFirmware::OpenFile* o = open_file(self);
  if (o == nullptr || o->file == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  // At the end of the file nothing remains, and the read succeeds with 0 bytes.
  size_t n = std::min<size_t>(*size, o->file->data.size() - o->position);
  // Forces short reads: a 10-byte file with max_read 4 comes as 4, 4, 2 and then 0 bytes, given a
  // large enough buffer.
  if (o->file->max_read != 0) n = std::min(n, o->file->max_read);
  if (n != 0) memcpy(buffer, o->file->data.data() + o->position, n);
  // The position moves by the bytes really copied, while the size reported next can be larger by
  // read_overstates.
  o->position += n;
  *size = n + o->file->read_overstates;
  return EFI_SUCCESS;
}

EfiStatus Services::GetInfo(EfiFileProtocol* self, const EfiGuid* type, EfiUintn* size,
                            void* buffer) {
  if (auto s = f().enter("File.GetInfo")) return *s;
  FakeFirmware::OpenFile* o = open_file(self);
  if (o == nullptr || type == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  if (!(*type == EFI_FILE_INFO_ID)) return EFI_UNSUPPORTED;
  std::u16string name;
  // An open file doesn't carry its name, so it is found by the address of its entry. The root
  // matches no entry and keeps an empty name.
  for (const auto& [n, file] : f().files_) {
    if (&file == o->file) name = n;
  }
  // The record ends with the name and its terminator: three characters need offsetof plus 8 bytes.
  const size_t needed = offsetof(EfiFileInfo, FileName) + (name.size() + 1) * sizeof(Char16);
  if (*size < needed) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  // Built in zeroed memory of its own, so that unset fields read as 0 and a shortened record can
  // be copied out below.
  std::vector<uint8_t> record(needed);
  EfiFileInfo* info = reinterpret_cast<EfiFileInfo*>(record.data());
  info->Size = needed;
  const uint64_t file_size = o->file == nullptr ? 0 : o->file->data.size();
  // reported_size lets the record disagree with the data Read delivers. PhysicalSize keeps the
  // true length.
  info->FileSize = o->file != nullptr && o->file->reported_size ? *o->file->reported_size
                                                                : file_size;
  info->PhysicalSize = file_size;
  if (o->file != nullptr && o->file->directory) info->Attribute = EFI_FILE_DIRECTORY;
  memcpy(info->FileName, name.c_str(), (name.size() + 1) * sizeof(Char16));
  // info_size can only shorten the record. As needed already fits in the caller's buffer, the copy
  // does too.
  const size_t written =
      o->file != nullptr && o->file->info_size ? std::min(*o->file->info_size, needed) : needed;
  memcpy(buffer, record.data(), written);
  *size = written;
  return EFI_SUCCESS;
}

EfiStatus Services::GetRNG(EfiRngProtocol*, const EfiGuid* algorithm, EfiUintn length,
                           uint8_t* value) {
  if (auto s = f().enter("Rng.GetRNG")) return *s;
  FakeFirmware& fw = f();
  const bool raw = algorithm != nullptr && *algorithm == EFI_RNG_ALGORITHM_RAW;
  // Logs 0 for the default algorithm, 1 for raw and 2 for another one. The entry is made before
  // the checks, so refused requests are logged too.
  fw.rng_algorithms_.push_back(algorithm == nullptr ? 0 : raw ? 1 : 2);
  if (value == nullptr) return EFI_INVALID_PARAMETER;
  // A null algorithm needs rng_default_. A named one must be raw and needs rng_raw_.
  if (algorithm == nullptr ? !fw.rng_default_ : !raw || !fw.rng_raw_) return EFI_UNSUPPORTED;
  // The bytes count upward and go on from the previous call, so results are predictable yet
  // successive reads differ.
  for (EfiUintn i = 0; i < length; ++i) value[i] = ++fw.rng_next_;
  return EFI_SUCCESS;
}

EfiStatus Services::GetEventLog(EfiTcg2Protocol*, EfiTcg2EventLogFormat format,
                                EfiPhysicalAddress* location, EfiPhysicalAddress* last,
                                EfiBoolean* truncated) {
  if (auto s = f().enter("Tcg2.GetEventLog")) return *s;
  auto it = f().tcg2_logs_.find(format);
  if (it == f().tcg2_logs_.end()) return EFI_INVALID_PARAMETER;
  // A status set for the log comes before the pointer checks and leaves the outputs untouched.
  if (it->second.status != EFI_SUCCESS) return it->second.status;
  if (location == nullptr || last == nullptr || truncated == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *location = it->second.location;
  *last = it->second.last_entry;
  *truncated = 0;
  return EFI_SUCCESS;
}

PciDevice* Services::pci(EfiPciIoProtocol* self) {
  return owner_of(f().pci_, self);
}

EfiStatus Services::GetLocation(EfiPciIoProtocol* self, EfiUintn* segment, EfiUintn* bus,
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

EfiStatus Services::config_access(EfiPciIoProtocol* self, EfiPciIoProtocolWidth width,
                                  uint32_t offset, EfiUintn count, void* buffer, bool write) {
  PciDevice* d = pci(self);
  // Widths above Uint64, such as the FIFO and fill forms, are refused, which also bounds the shift
  // below.
  if (d == nullptr || buffer == nullptr || width > EfiPciIoWidthUint64) {
    return EFI_INVALID_PARAMETER;
  }
  // The width is a power of two: width 1 and count 2 make 4 bytes.
  const size_t bytes = (size_t{1} << width) * count;
  // The offset is tested first, so the subtraction can't wrap. An offset equal to the size passes
  // only with zero bytes.
  if (offset > sizeof d->config || bytes > sizeof d->config - offset) {
    return EFI_INVALID_PARAMETER;
  }
  if (write) {
    memcpy(d->config + offset, buffer, bytes);
    // One per successful call, whatever its count.
    d->config_writes += 1;
  } else {
    memcpy(buffer, d->config + offset, bytes);
  }
  return EFI_SUCCESS;
}

EfiStatus Services::PciRead(EfiPciIoProtocol* self, EfiPciIoProtocolWidth width, uint32_t offset,
                            EfiUintn count, void* buffer) {
  if (auto s = f().enter("PciIo.Pci.Read")) return *s;
  return config_access(self, width, offset, count, buffer, false);
}

EfiStatus Services::PciWrite(EfiPciIoProtocol* self, EfiPciIoProtocolWidth width,
                             uint32_t offset, EfiUintn count, void* buffer) {
  if (auto s = f().enter("PciIo.Pci.Write")) return *s;
  return config_access(self, width, offset, count, buffer, true);
}

EfiStatus Services::LoadFile(EfiLoadFile2Protocol*, EfiDevicePathProtocol*, EfiBoolean policy,
                             EfiUintn* size, void* buffer) {
  if (auto s = f().enter("LoadFile2.LoadFile")) return *s;
  const std::vector<uint8_t>& data = f().initrd_;
  // Load File 2 is not for boot selections, so a true policy is refused.
  if (size == nullptr || policy != 0) return EFI_INVALID_PARAMETER;
  // A test's own provider takes over the whole answer, sizes and status included, once the
  // parameters have passed.
  if (f().initrd_provider) return f().initrd_provider(size, buffer);
  // The usual first call has no buffer and learns the size, and the second brings one that large.
  // Without a buffer even an empty initrd gives EFI_BUFFER_TOO_SMALL, with size 0.
  if (buffer == nullptr || *size < data.size()) {
    *size = data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!data.empty()) memcpy(buffer, data.data(), data.size());
  *size = data.size();
  return EFI_SUCCESS;
}

void FakeFirmware::set_load_options(const std::vector<uint8_t>& bytes) {
  // Exactly the bytes given, so that a read past them is caught.
  load_options_ = std::make_unique<uint8_t[]>(bytes.size());
  if (!bytes.empty()) memcpy(load_options_.get(), bytes.data(), bytes.size());
  // Empty options show as a null pointer with size 0. Setting new options frees the old array, so
  // a pointer read earlier is dead.
  loaded_image_.LoadOptions = bytes.empty() ? nullptr : load_options_.get();
  loaded_image_.LoadOptionsSize = static_cast<uint32_t>(bytes.size());
}

void FakeFirmware::set_load_options(const std::u16string& text) {
  // Two bytes per character and no terminator: two characters make 4 bytes. A test that wants a
  // terminator must put it in the text.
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
  // A current_mode past the list is allowed. Mode then reports it as given, and info keeps its
  // initial contents.
  if (current_mode < g->modes.size()) g->info = g->modes[current_mode];
  g->mode.Info = &g->info;
  g->mode.SizeOfInfo = sizeof(EfiGraphicsOutputModeInformation);
  g->mode.FrameBufferBase = frame_buffer;
  g->handle = add_handle();
  add_protocol(g->handle, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &g->protocol);
  // A tag carries no interface; firmware installs it with a null one.
  if (console_tag) add_protocol(g->handle, CONSOLE_OUT_HANDLE_TAG_GUID, nullptr);
  graphics_.push_back(std::move(g));
  // The reference survives later additions, because the vector holds pointers.
  return *graphics_.back();
}

void FakeFirmware::add_file(const std::u16string& name, File file) {
  // The file system appears with the first file, so an image without files has no such protocol on
  // its device.
  if (find_protocol(device_handle_, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID) == nullptr) {
    add_protocol(device_handle_, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &file_system_);
  }
  files_[name] = std::move(file);
}

void FakeFirmware::add_rng(bool raw_supported, bool default_supported) {
  rng_raw_ = raw_supported;
  rng_default_ = default_supported;
  // Each call adds another handle, but they share one protocol and the flags of the latest call.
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
  // The device number is the index in pci_, so the first device gets 0, the next 1, and locations
  // differ even on the same bus.
  d->device = static_cast<uint32_t>(pci_.size());
  d->config[0x04] = static_cast<uint8_t>(command);
  d->config[0x05] = static_cast<uint8_t>(command >> 8);
  // Configuration space is little-endian: a class word of 0x0300 puts 0x00 at 0x0A and the base
  // class 0x03 at 0x0B.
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
  // The GUID's 16 bytes complete the node, whose length of 20 counts its 4-byte header.
  initrd_path_.insert(initrd_path_.end(), guid, guid + sizeof(EfiGuid));
  initrd_path_.insert(initrd_path_.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE,
                                           4, 0});
  EfiHandle h = add_handle();
  // data() is taken after the last insert, since an insert can move the vector. Path and loader
  // must share one handle, so that finding the path leads to the loader.
  add_protocol(h, EFI_DEVICE_PATH_PROTOCOL_GUID, initrd_path_.data());
  add_protocol(h, EFI_LOAD_FILE2_PROTOCOL_GUID, &load_file2_);
}

}  // namespace fake
