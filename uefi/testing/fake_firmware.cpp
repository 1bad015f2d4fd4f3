// The fake firmware's core: the system table and its wiring, failure
// injection and call counting, and what the stub still holds.

#include "uefi/testing/fake_services.h"

#include <sys/mman.h>

#include <sstream>
#include <stdexcept>

namespace fake {

namespace {

// Firmware calls arrive through plain function pointers with no context for the fake, so the
// running instance is found here.
FakeFirmware* active_firmware = nullptr;

}  // namespace

FakeFirmware::FakeFirmware(uint32_t descriptor_size) : descriptor_size_(descriptor_size) {
  // Both checks throw before active_firmware is set. A constructor that throws runs no destructor,
  // so the pointer would otherwise be left on a dead object.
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
  // Kept out of events_, so it doesn't count among the stub's holdings, and SetTimer and
  // CloseEvent refuse it.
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
  // The major number is in the high half and the minor in the low half, giving 0x00020046.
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
    // Poison marks addresses, so it is lifted before the unmapping, lest a later mapping at the
    // same place inherit it.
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

// Counts and logs a service call, then decides whether it is made to fail. The service returns a
// status given here at once and does its work on nullopt. The callers test for a value, so an
// injected EFI_SUCCESS also skips the work.
std::optional<EfiStatus> FakeFirmware::enter(const char* service, bool boot_service) {
  const unsigned number = ++call_count_;
  const unsigned nth = ++calls_[service];
  call_log_.emplace_back(service);
  // A boot service used after the exit is tallied but still answered.
  if (exited_ && boot_service) ++calls_after_exit_;
  // The hook runs before the failures are looked up, so one it adds can hit this very call.
  if (before_call) before_call(service, number);
  auto by_number = call_failures_.find(number);
  // A failure by call number takes precedence over those by service name.
  if (by_number != call_failures_.end()) return by_number->second;
  for (const Failure& failure : failures_) {
    // nth counts from 1 within a service, and 0 matches every call. Among several matches the one
    // added first wins.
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

// Numbering restarts at 1, and failures still in place are matched against the new counts.
// calls_after_exit_ is kept.
void FakeFirmware::clear_calls() {
  calls_.clear();
  call_log_.clear();
  call_count_ = 0;
}

unsigned FakeFirmware::calls(const std::string& service) const {
  // find, unlike the index operator, works on a const map and adds no entry for a service not
  // called.
  auto it = calls_.find(service);
  return it == calls_.end() ? 0 : it->second;
}

// An empty string means that the stub holds nothing. Pool blocks get a line each, as their size
// and type help to find a leak, and the rest are given as counts.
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

}  // namespace fake
