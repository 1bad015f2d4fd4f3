// Console output and input, events, timers and Stall.

#include "uefi/testing/fake_services.h"

#include <string.h>

namespace fake {

// The event belongs to the fake until CloseEvent deletes it. The destructor deletes those left
// open, and holdings reports them.
EfiStatus Services::CreateEvent(uint32_t type, EfiUintn, EfiEventNotify, void*, EfiEvent* event) {
  if (auto s = f().enter("CreateEvent")) return *s;
  if (event == nullptr) return EFI_INVALID_PARAMETER;
  Event* e = new Event;
  e->type = type;
  f().events_.insert(e);
  *event = e;
  return EFI_SUCCESS;
}

// Only records the setting, as no clock runs. WaitForEvent makes the time pass.
EfiStatus Services::SetTimer(EfiEvent event, EfiTimerDelay type, uint64_t trigger) {
  if (auto s = f().enter("SetTimer")) return *s;
  Event* e = static_cast<Event*>(event);
  // Membership is tested before the dereference, because a closed event's pointer dangles.
  if (f().events_.count(e) == 0 || (e->type & EVT_TIMER) == 0) return EFI_INVALID_PARAMETER;
  e->armed = type != TimerCancel;
  e->trigger_100ns = trigger;
  return EFI_SUCCESS;
}

EfiStatus Services::WaitForEvent(EfiUintn count, EfiEvent* events, EfiUintn* index) {
  if (auto s = f().enter("WaitForEvent")) return *s;
  FakeFirmware& fw = f();
  if (count == 0 || events == nullptr || index == nullptr) return EFI_INVALID_PARAMETER;
  // A pending key signals at once; otherwise the first armed timer fires.
  for (EfiUintn i = 0; i < count; ++i) {
    // A pending key wins whatever its place: for a timer and then the key event the index is 1,
    // and the timer stays armed. The key waits in keys_ for ReadKeyStroke.
    if (events[i] == fw.key_event_.get() && !fw.keys_.empty()) {
      *index = i;
      return EFI_SUCCESS;
    }
  }
  for (EfiUintn i = 0; i < count; ++i) {
    Event* e = static_cast<Event*>(events[i]);
    if (fw.events_.count(e) != 0 && e->armed) {
      // The first armed timer in array order fires, not the one with the shortest delay. Its delay
      // is added to the total without sleeping, so 10000000 counts as one second, and it must be
      // set again to fire once more.
      fw.waited_100ns_ += e->trigger_100ns;
      e->armed = false;
      *index = i;
      return EFI_SUCCESS;
    }
  }
  // Nothing could ever signal: real firmware would hang here.
  return EFI_INVALID_PARAMETER;
}

EfiStatus Services::CloseEvent(EfiEvent event) {
  if (auto s = f().enter("CloseEvent")) return *s;
  Event* e = static_cast<Event*>(event);
  // A second close finds nothing to erase and fails without touching the freed event.
  if (f().events_.erase(e) == 0) return EFI_INVALID_PARAMETER;
  delete e;
  return EFI_SUCCESS;
}

EfiStatus Services::Stall(EfiUintn microseconds) {
  if (auto s = f().enter("Stall")) return *s;
  f().stalled_us_ += microseconds;
  return EFI_SUCCESS;
}

EfiStatus Services::OutputString(EfiSimpleTextOutputProtocol*, const Char16* text) {
  if (auto s = f().enter("ConOut.OutputString")) return *s;
  std::u16string chunk(text);
  f().console_ += chunk;
  // Kept per call as well as joined, so that a test can see how the text was split.
  f().console_writes_.push_back(chunk);
  return EFI_SUCCESS;
}

EfiStatus Services::ReadKeyStroke(EfiSimpleTextInputProtocol*, EfiInputKey* key) {
  if (auto s = f().enter("ConIn.ReadKeyStroke")) return *s;
  FakeFirmware& fw = f();
  if (key == nullptr) return EFI_INVALID_PARAMETER;
  if (fw.keys_.empty()) return EFI_NOT_READY;
  key->ScanCode = fw.keys_.front().scan_code;
  key->UnicodeChar = fw.keys_.front().unicode_char;
  fw.keys_.erase(fw.keys_.begin());
  return EFI_SUCCESS;
}

void FakeFirmware::remove_con_in() { system_table_.ConIn = nullptr; }

void FakeFirmware::clear_console() {
  console_.clear();
  console_writes_.clear();
}

std::string FakeFirmware::console_utf8() const { return to_utf8(console_); }

std::string to_utf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    // A surrogate pair becomes one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    // The length test keeps a high surrogate at the end from reading past the text.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A surrogate without its partner becomes the replacement character.
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // The shift binds tighter than the OR. U+00E9 gives C3 A9.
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
