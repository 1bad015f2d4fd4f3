# Front door. `make` builds everything, `make test` runs every test,
# `make run` builds an image around the probe kernel and boots it in QEMU
# (raw, then under UEFI firmware),
# `make image KERNEL=FILE OUT=FILE [KERNEL_BSS=BYTES]` wraps any kernel.

BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE   := cmake -G Ninja -Wno-dev
CTEST   := ctest --output-on-failure -j $(JOBS)

.PHONY: all deps target host host32 fuzz fuzz32 test test-host test-fuzz run image bench clean

# host32 and fuzz32: the stub's suites and fuzzers again at the target's
# word size (32-bit UINTN and pointers, cmake/word32.cmake).
all: target host host32 fuzz fuzz32

deps:
	@tools/install-deps

$(BUILD)/target/build.ninja: | deps
	$(CMAKE) -S . -B $(BUILD)/target -DBUILD_KIND=target \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/arm-none-eabi.cmake \
	  -DCMAKE_BUILD_TYPE=Release

$(BUILD)/host/build.ninja: | deps
	$(CMAKE) -S . -B $(BUILD)/host -DBUILD_KIND=host -DCMAKE_BUILD_TYPE=Debug \
	  -DTARGET_BUILD_DIR=$(CURDIR)/$(BUILD)/target

$(BUILD)/host32/build.ninja: | deps
	$(CMAKE) -S . -B $(BUILD)/host32 -DBUILD_KIND=host -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/word32.cmake

$(BUILD)/fuzz/build.ninja: | deps
	$(CMAKE) -S . -B $(BUILD)/fuzz -DBUILD_KIND=fuzz -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

$(BUILD)/fuzz32/build.ninja: | deps
	$(CMAKE) -S . -B $(BUILD)/fuzz32 -DBUILD_KIND=fuzz -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/word32.cmake

target: $(BUILD)/target/build.ninja
	cmake --build $(BUILD)/target -j $(JOBS)

host: $(BUILD)/host/build.ninja
	cmake --build $(BUILD)/host -j $(JOBS)

host32: $(BUILD)/host32/build.ninja
	cmake --build $(BUILD)/host32 -j $(JOBS)

fuzz: $(BUILD)/fuzz/build.ninja
	cmake --build $(BUILD)/fuzz -j $(JOBS)

fuzz32: $(BUILD)/fuzz32/build.ninja
	cmake --build $(BUILD)/fuzz32 -j $(JOBS)

# Host suites and QEMU boots first, then each fuzzer for a bounded time.
test: all
	$(CTEST) --test-dir $(BUILD)/host
	$(CTEST) --test-dir $(BUILD)/host32
	$(CTEST) --test-dir $(BUILD)/fuzz
	$(CTEST) --test-dir $(BUILD)/fuzz32

test-host: target host host32
	$(CTEST) --test-dir $(BUILD)/host
	$(CTEST) --test-dir $(BUILD)/host32

test-fuzz: fuzz fuzz32
	$(CTEST) --test-dir $(BUILD)/fuzz
	$(CTEST) --test-dir $(BUILD)/fuzz32

KERNEL ?=
OUT ?=
KERNEL_BSS ?=
image: target
	tools/mkimage --build $(BUILD)/target --kernel "$(KERNEL)" --out "$(OUT)" \
	  $(if $(KERNEL_BSS),--kernel-bss "$(KERNEL_BSS)")

# Boots the bundled probe kernel (or KERNEL=FILE) raw on QEMU's virt board,
# then as a UEFI application under edk2 (AAVMF32); each run prints its report
# (the raw boot also the board's serial console, on stderr). The UEFI boot
# follows a raw boot that failed or timed out, not one stopped by a signal;
# the status is the first failure's.
# QEMU_ARGS go to the raw boot, UEFI_ARGS to the edk2 boot (tools/qemu-boot).
# The probe's stack lies above its file: it is the probe's BSS.
# KERNEL, like OUT, is taken from the project folder when relative.
# Each kernel gets an image of its own, named after its full path, so that
# runs of different kernels at the same time never boot each other's.
RUN_KERNEL = $(if $(KERNEL),$(KERNEL),$(BUILD)/target/tests/probe/probe.bin)
RUN_KERNEL_BSS = $(if $(KERNEL),$(KERNEL_BSS),0x4000)
RUN_IMAGE = $(BUILD)/run/$(if $(KERNEL),kernels$(shell realpath -m -- '$(KERNEL)').img,image.bin)
run: target
	tools/mkimage --build $(BUILD)/target --kernel "$(RUN_KERNEL)" --out "$(RUN_IMAGE)" \
	  $(if $(RUN_KERNEL_BSS),--kernel-bss "$(RUN_KERNEL_BSS)")
	@echo "== raw boot"
	tools/qemu-boot "$(RUN_IMAGE)" $(QEMU_ARGS); raw=$$?; \
	  [ $$raw -le 128 ] || exit $$raw; \
	  echo "== UEFI boot under edk2"; \
	  tools/qemu-boot "$(RUN_IMAGE)" --firmware edk2 $(UEFI_ARGS) && exit $$raw

bench: target host
	cmake --build $(BUILD)/host --target bench-run

clean:
	rm -rf $(BUILD)
