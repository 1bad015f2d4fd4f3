#include "uefi/rng/rng_seed.h"

#include "tavro/string.h"
#include "uefi/firmware/little_endian.h"
#include "uefi/firmware/system_table.h"
#include "uefi/log/log.h"
#include "uefi/tables/configuration_table.h"

namespace {

EfiStatus locate_rng(EfiRngProtocol** rng) {
  return locate_protocol(&EFI_RNG_PROTOCOL_GUID, reinterpret_cast<void**>(rng));
}

// The raw algorithm first; only a firmware that does not offer it gets a
// second request, for its default one.
EfiStatus fresh_seed(EfiRngProtocol* rng, uint8_t* seed) {
  const EfiStatus status = rng->GetRNG(rng, &EFI_RNG_ALGORITHM_RAW, RNG_SEED_FRESH_BYTES, seed);
  if (status != EFI_UNSUPPORTED) return status;
  return rng->GetRNG(rng, nullptr, RNG_SEED_FRESH_BYTES, seed);
}

}  // namespace

EfiStatus read_random_bytes(uint32_t count, uint8_t* buffer) {
  EfiRngProtocol* rng = nullptr;
  const EfiStatus status = locate_rng(&rng);
  if (status != EFI_SUCCESS) return status;
  return rng->GetRNG(rng, nullptr, count, buffer);
}

EfiStatus install_rng_seed_table() {
  EfiRngProtocol* rng = nullptr;
  EfiStatus status = locate_rng(&rng);
  if (status != EFI_SUCCESS) return status;

  uint8_t* previous = static_cast<uint8_t*>(find_configuration_table(RNG_SEED_TABLE_GUID));
  uint32_t merged = 0;
  if (previous != nullptr) {
    // An earlier loader's table need not be aligned.
    const uint32_t count = load_le32(previous);
    if (count <= RNG_SEED_MAX_PREVIOUS) merged = count;
  }

  const uint32_t fresh_end = RNG_SEED_COUNT_SIZE + RNG_SEED_FRESH_BYTES;
  const uint32_t size = fresh_end + merged;
  void* pool = nullptr;
  status = boot_services()->AllocatePool(EfiACPIReclaimMemory, size, &pool);
  if (status != EFI_SUCCESS) {
    log_message(log_warning "WARNING: Failed to allocate memory for RNG seed.\n");
  } else {
    uint8_t* table = static_cast<uint8_t*>(pool);
    status = fresh_seed(rng, table + RNG_SEED_COUNT_SIZE);
    if (status == EFI_SUCCESS) {
      store_le32(table, RNG_SEED_FRESH_BYTES + merged);
      if (merged > 0) {
        TAVRO_LIBC(memcpy)(table + fresh_end, previous + RNG_SEED_COUNT_SIZE, merged);
      }
      status = boot_services()->InstallConfigurationTable(&RNG_SEED_TABLE_GUID, table);
    }
    if (status == EFI_SUCCESS) {
      // The seed now lives on in the new table only; its count word stays.
      if (merged > 0) {
        TAVRO_LIBC(memset)(previous + RNG_SEED_COUNT_SIZE, 0, merged);
        boot_services()->FreePool(previous);
      }
      return EFI_SUCCESS;
    }
    // No seed bytes may linger in freed pool.
    TAVRO_LIBC(memset)(table, 0, size);
    boot_services()->FreePool(table);
    log_message(log_warning "WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL\n");
  }
  if (previous != nullptr) {
    log_message(log_warning "WARNING: Retaining bootloader-supplied seed only");
  }
  return status;
}
