# UEFI boots: the probe wrapped into an image and started as a UEFI
# application by Debian's AAVMF32 firmware (edk2) or by U-Boot's bootefi.
# The probe checks what the stub hands over; the firmware console (the
# stub's messages) shows as "console:" lines for the patterns. Included at
# the end of CMakeLists.txt, whose add_boot_test it uses.
set(UEFI_FIXTURES ${CMAKE_CURRENT_SOURCE_DIR}/uefi)

# An initrd whose exact bytes the probe checks: not a whole number of pages.
string(REPEAT "tavro initrd test bytes\n" 300 initrd_text)
file(WRITE ${E2E_OUT}/uefi-initrd.bin "${initrd_text}")
set(UEFI_INITRD ${E2E_OUT}/uefi-initrd.bin)

add_device_tree(uefi_files test-board ${UEFI_FIXTURES}/test-board.dts)
# A tree dtc cannot write: its header passes libfdt's check, its one
# reservation entry fills the block to the end with no zero entry after it.
set(rsvmap_without_end_hex
  d00dfeed 00000048 00000028 00000038 00000038 00000011 00000010 00000000
  00000000 00000010 00000001 00000000 00000002 00000009
  0000000000001000 0000000000001000)
string(JOIN "" rsvmap_without_end_hex ${rsvmap_without_end_hex})
add_custom_command(OUTPUT ${E2E_OUT}/rsvmap-without-end.dtb
  COMMAND ${Python3_EXECUTABLE} -c
          "import sys; open(sys.argv[1], 'wb').write(bytes.fromhex(sys.argv[2]))"
          ${E2E_OUT}/rsvmap-without-end.dtb ${rsvmap_without_end_hex}
  VERBATIM)
list(APPEND uefi_files ${E2E_OUT}/rsvmap-without-end.dtb)
add_custom_target(e2e_uefi_files ALL DEPENDS ${uefi_files})

# Every UEFI boot: r1 = 0xffffffff, a tree, the kernel 0x8000 above a 2 MiB
# base, and the UEFI hand-over contract.
set(UEFI_PROBE --uefi --r1 0xffffffff --boot-data dtb)
set(EDK2 --firmware edk2)
set(UBOOT --firmware uboot)
# Firmware boots take a few seconds; these bounds are generous.
set(UEFI_TIMEOUT TIMEOUT 60)

# What make run boots under edk2: the probe as built.
add_boot_test(make_run_probe_edk2 KERNEL ${TARGET_BUILD_DIR}/tests/probe/probe.bin ${UEFI_TIMEOUT}
  BOOT ${EDK2}
  EXPECT "^console: EFI stub: Booting Tavro Kernel...$")

# edk2 in SVC mode with its MMU on (the second case of startup_from_uefi):
# the load options become "bootargs", no initrd without -initrd, the records
# and the memory map as the kernel needs them.
add_boot_test(uefi_edk2 ${UEFI_TIMEOUT}
  PROBE ${UEFI_PROBE} --mode svc --no-initrd
  BOOT ${EDK2} --append "console=ttyAMA0 tavro.probe=\"a b\""
  EXPECT "^probe: dtb chosen bootargs=\"console=ttyAMA0 tavro.probe=\"a b\"\"$"
         "^probe: dtb memreserve count=0$"
         "^probe: uefi boot-mode entry cpsr=[0-9a-f]+ mode=svc control=[0-9a-f]+ mmu=on exit cpsr=[0-9a-f]+ mode=svc control=[0-9a-f]+ mmu=on$"
         "^probe: uefi tables boot-mode=yes memreserve=yes "
         "^probe: uefi memreserve empty$"
         "^probe: uefi mmap start=[0-9a-f]+ size=0x[0-9a-f]+ desc-size=0x30 desc-ver=1 "
         "^probe: uefi kernel-region type=2 "
         "^probe: uefi runtime regions=[1-9a-f][0-9a-f]* map=packed wrong=0$"
         "^probe: uefi system-table at=[0-9a-f]+ signature=\"IBI SYST\" "
         "^console: EFI stub: Entering in SVC mode with MMU enabled$"
         "^console: EFI stub: Booting Tavro Kernel...$"
         "^console: EFI stub: Exiting boot services...$"
  REJECT "^console: EFI stub: ERROR" "^console: EFI stub: DEBUG")

# The log level: "quiet" keeps only the mode line (printed before the
# options are read) and errors; "efi=debug" adds the debug lines.
add_boot_test(uefi_edk2_quiet ${UEFI_TIMEOUT}
  PROBE ${UEFI_PROBE}
  BOOT ${EDK2} --append "quiet"
  EXPECT "^console: EFI stub: Entering in SVC mode with MMU enabled$"
  REJECT "^console: EFI stub: Booting Tavro Kernel" "^console: EFI stub: Exiting boot services")
add_boot_test(uefi_edk2_debug ${UEFI_TIMEOUT}
  PROBE ${UEFI_PROBE}
  BOOT ${EDK2} --append "efi=debug"
  EXPECT "^console: EFI stub: Booting Tavro Kernel...$"
         "^console: EFI stub: DEBUG: image addr == 0x[0-9a-f]+8000, reserve_addr == 0x[0-9a-f]+3000$")
# "efi=novamap": no SetVirtualAddressMap, every runtime region 1:1.
add_boot_test(uefi_edk2_novamap ${UEFI_TIMEOUT}
  PROBE ${UEFI_PROBE} --novamap
  BOOT ${EDK2} --append "efi=novamap"
  EXPECT "^probe: uefi runtime regions=[1-9a-f][0-9a-f]* map=1:1 wrong=0$")

# The initrd through Load File 2: its exact bytes between
# "tavro,initrd-start" and "tavro,initrd-end"; none with "noinitrd".
add_boot_test(uefi_edk2_initrd ${UEFI_TIMEOUT}
  PROBE ${UEFI_PROBE} --initrd ${UEFI_INITRD}
  BOOT ${EDK2} --initrd ${UEFI_INITRD}
  EXPECT "^probe: dtb chosen bootargs=\" initrd=initrd\"$"
         "^console: EFI stub: Loaded initrd from TAVRO_EFI_INITRD_MEDIA_GUID device path$")
add_boot_test(uefi_edk2_noinitrd ${UEFI_TIMEOUT}
  PROBE ${UEFI_PROBE} --no-initrd
  BOOT ${EDK2} --initrd ${UEFI_INITRD} --append "noinitrd"
  REJECT "^console: EFI stub: Loaded initrd")

# The periphery tables: an RNG seed from virtio-rng, a frame-buffer record
# from ramfb (800x600, BGR), a TPM event log from swtpm (crypto-agile).
add_boot_test(uefi_edk2_rng ${UEFI_TIMEOUT}
  PROBE ${UEFI_PROBE} --rng-seed 32
  BOOT ${EDK2} -- -device virtio-rng-pci)
add_boot_test(uefi_edk2_ramfb ${UEFI_TIMEOUT}
  PROBE ${UEFI_PROBE} --frame-buffer 800x600-bgr
  BOOT ${EDK2} -- -device ramfb
  EXPECT "^probe: uefi frame-buffer type=70 width=800 height=600 bpp=32 .* red=8@16 green=8@8 blue=8@0 ")
add_boot_test(uefi_edk2_tpm ${UEFI_TIMEOUT}
  PROBE ${UEFI_PROBE} --tpm-log 2
  BOOT ${EDK2} --tpm)
# The mode list, then the 10 s key wait (no key comes): the mode stays.
add_boot_test(uefi_edk2_video_list TIMEOUT 90
  PROBE ${UEFI_PROBE} --frame-buffer 800x600-bgr
  BOOT ${EDK2} --append "video=efifb:list" -- -device ramfb
  EXPECT "^console: Available graphics modes are 0-[0-9]+$"
         "^console: Mode +[0-9]+ [*] : Resolution 800x600-bgr$"
         "^console: Press any key to continue [(]or wait 10 seconds[)]$")

# A mode asked for by resolution: the record describes the mode set.
add_boot_test(uefi_edk2_video_mode ${UEFI_TIMEOUT}
  PROBE ${UEFI_PROBE} --frame-buffer 1024x768-bgr
  BOOT ${EDK2} --append "video=efifb:1024x768" -- -device ramfb)

# The PCI bus-master stop before the exit, with virtio devices behind a
# bridge (off bus 0) and on bus 0. edk2 leaves Bus Master Enable set on all
# three; the stop clears it on the bridge, and the device behind it loses
# its driver (which turns the bit off), while the one on bus 0 keeps both.
set(PCI_DEVICES -device virtio-rng-pci -device pci-bridge,chassis_nr=1,id=bridge1
    -device virtio-rng-pci,bus=bridge1,addr=1)
add_boot_test(uefi_edk2_disable_early_pci_dma ${UEFI_TIMEOUT}
  PROBE ${UEFI_PROBE} --rng-seed 32 --pci-bridges-stopped
  BOOT ${EDK2} --append "efi=disable_early_pci_dma" -- ${PCI_DEVICES}
  EXPECT "^probe: pci 00:01[.]0 id=1af4:1005 class=00ff command=[0-9a-f]+ bus-master=on$"
         "^probe: pci 00:02[.]0 id=1b36:0001 class=0604 command=[0-9a-f]+ bus-master=off$"
         "^probe: pci 01:01[.]0 id=1af4:1005 class=00ff command=[0-9a-f]+ bus-master=off$"
  REJECT "^console: EFI stub: ERROR")

# "dtb=" with Secure Boot off: the tree from the boot volume (edk2 offers
# -kernel's directory, the -initrd file as "initrd") replaces the
# firmware's.
add_boot_test(uefi_edk2_dtb_file ${UEFI_TIMEOUT}
  PROBE ${UEFI_PROBE}
  BOOT ${EDK2} --initrd ${E2E_OUT}/test-board.dtb --append "dtb=initrd"
  EXPECT "^probe: dtb root compatible=\"tavro,test-board\" model=\"Tavro test board\"$"
         "^probe: dtb chosen tavro,test-property=\"from the dtb= file\"$"
         "^console: EFI stub: Using DTB from command line$")

# A "dtb=" file that is not there stops the boot before the exit: the
# image returns to the firmware, whose shell then waits (the timeout).
add_boot_test(uefi_edk2_dtb_missing STATUS 124 TIMEOUT 12
  PROBE ${UEFI_PROBE}
  BOOT ${EDK2} --append "dtb=missing.dtb"
  EXPECT "^console: EFI stub: ERROR: Failed to open file: missing.dtb$"
         "^console: EFI stub: ERROR: Failed to load device tree!$"
  REJECT "^probe:" "^console: EFI stub: Exiting boot services")

# A "dtb=" file whose reservation map has no end is refused before libfdt's
# copy would move a negative size: the boot stops like for a bad header.
add_boot_test(uefi_edk2_dtb_rsvmap_without_end STATUS 124 TIMEOUT 12
  PROBE ${UEFI_PROBE}
  BOOT ${EDK2} --initrd ${E2E_OUT}/rsvmap-without-end.dtb --append "dtb=initrd"
  EXPECT "^console: EFI stub: ERROR: Device Tree header not valid!$"
         "^console: EFI stub: ERROR: Unable to construct new device tree.$"
         "^console: EFI stub: ERROR: Failed to update FDT and exit boot services$"
  REJECT "^probe:")

# U-Boot's bootefi: 40-byte descriptors and an RT Properties table; SVC
# mode with the MMU on, and HYP mode with the HYP MMU on (the second and
# third cases of startup_from_uefi).
add_boot_test(uefi_uboot ${UEFI_TIMEOUT}
  PROBE ${UEFI_PROBE} --mode svc
  BOOT ${UBOOT} --append "console=ttyAMA0 tavro.probe=uboot"
  EXPECT "^probe: dtb chosen bootargs=\"console=ttyAMA0 tavro.probe=uboot\"$"
         "^probe: uefi mmap start=[0-9a-f]+ size=0x[0-9a-f]+ desc-size=0x28 desc-ver=1 "
         "^probe: uefi table rt-properties at="
         "^probe: uefi boot-mode entry cpsr=[0-9a-f]+ mode=svc control=[0-9a-f]+ mmu=on ")
add_boot_test(uefi_uboot_hyp ${UEFI_TIMEOUT}
  PROBE ${UEFI_PROBE} --mode hyp
  BOOT ${UBOOT} --hyp
  EXPECT "^probe: uefi boot-mode entry cpsr=[0-9a-f]+ mode=hyp control=[0-9a-f]+ mmu=on "
         "^console: EFI stub: Entering in HYP mode with MMU enabled$")
add_boot_test(uefi_uboot_rng_tpm ${UEFI_TIMEOUT}
  PROBE ${UEFI_PROBE} --rng-seed 32 --tpm-log 2
  BOOT ${UBOOT} --tpm -- -device virtio-rng-pci)

# The probe's own checks catch what differs: a packed map where 1:1 was
# expected, an initrd other than the one configured, a bridge still
# mastering the bus without the PCI stop.
add_boot_test(uefi_probe_wrong_map ${UEFI_TIMEOUT} STATUS 2
  PROBE ${UEFI_PROBE} --novamap
  BOOT ${EDK2}
  EXPECT "^probe: uefi runtime regions=[1-9a-f][0-9a-f]* map=1:1 wrong=[1-9a-f]"
         "^probe: FAIL runtime virtual map")
add_boot_test(uefi_probe_wrong_initrd ${UEFI_TIMEOUT} STATUS 2
  PROBE ${UEFI_PROBE} --initrd ${UEFI_FIXTURES}/test-board.dts
  BOOT ${EDK2} --initrd ${UEFI_INITRD}
  EXPECT "^probe: FAIL initrd size" "^probe: FAIL initrd crc")
add_boot_test(uefi_probe_pci_bridge_master ${UEFI_TIMEOUT} STATUS 2
  PROBE ${UEFI_PROBE} --pci-bridges-stopped
  BOOT ${EDK2} -- ${PCI_DEVICES}
  EXPECT "^probe: pci 00:02[.]0 id=1b36:0001 class=0604 command=[0-9a-f]+ bus-master=on$"
         "^probe: pci 01:01[.]0 id=1af4:1005 class=00ff command=[0-9a-f]+ bus-master=on$"
         "^probe: FAIL pci bridges stopped")
