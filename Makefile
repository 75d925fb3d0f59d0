# The front door. Each target first installs what it is missing (as root):
# make test-PRESET only what that target needs.
#   make demo          builds the Linux library and the Windows DLL and runs the
#                      reference host's demo natively and under Wine
#   make test          builds and tests every target, one after the other
#   make test-PRESET   builds and tests one target (e.g. make test-linux-s390x)
#   make package       builds every target and makes its archives in build/packages
#   make suite-time    times every target's tests, after a build
#   make bench         measures a probe call, and a shapes export, against
#                      the printf it makes
#   make test-fresh    runs make test on a fresh Debian root, as a new machine would
#   make test-windows-x86-qemu
#                      runs the 32-bit Windows suite through qemu-i386 with every
#                      32-bit system call killed, as a kernel without i386 support
#                      would, on any machine
#   make survey        installs the FFIs of conformance/clients, runs each
#                      client against the native build, then writes
#                      docs/survey.md: the shapes clients natively, their
#                      changed values checked by tools/survey_confirm/, and the
#                      ctypes and LuaJIT ones on each Linux target with its
#                      own runtimes,
#                      and koffi in Node for Windows on the Windows x64 build
#                      under Wine (SURVEY_ABIS: those presets, windows among
#                      them; every one when empty, those without a Debian
#                      architecture listed as such)

PRESETS = native windows windows-x86 linux-i386 linux-aarch64 linux-armhf linux-riscv64 linux-s390x \
          linux-armel linux-mipsel linux-mips64el linux-ppc64el \
          linux-ppc64 linux-mips linux-powerpc linux-sparc64 linux-m68k linux-hppa linux-alpha

.PHONY: deps build demo test $(addprefix test-,$(PRESETS)) test-windows-x86-qemu test-fresh package suite-time bench \
        survey clean

deps:
	@tools/install-deps.sh $(PRESETS)

build:
	@tools/install-deps.sh native windows
	cmake --preset native
	cmake --build --preset native
	cmake --preset windows
	cmake --build --preset windows

demo: build
	@echo "== Linux: build/native/bin/libquellot.so.1"
	@build/native/bin/quellot-call
	@echo "== Windows, under Wine: build/windows/bin/quellot_x64.dll"
	@build/windows/wine-run build/windows/bin/quellot-call.exe

# One target at a time: each build and each test run uses both cores.
test: deps
	@set -e; for preset in $(PRESETS); do cmake --workflow --preset $$preset; done

$(addprefix test-,$(PRESETS)): test-%:
	@tools/install-deps.sh $*
	cmake --workflow --preset $*

# In a build tree of its own, with the windows-x86 build's i386 root.
test-windows-x86-qemu:
	@tools/install-deps.sh windows-x86
	cmake --preset windows-x86 -B build/windows-x86-qemu -DQUELLOT_WINE=qemu \
	    -DQUELLOT_WINE_ROOT=$(CURDIR)/build/windows-x86/i386-root
	cmake --build build/windows-x86-qemu -j2
	ctest --test-dir build/windows-x86-qemu --output-on-failure -j2 --no-tests=error

# deps brings what makes the root (debootstrap, bubblewrap); the root's own
# make test installs everything else in it.
test-fresh: deps
	@tools/test-fresh.sh

package: deps
	@set -e; for preset in $(PRESETS); do \
	    cmake --preset $$preset && cmake --build --preset $$preset && \
	    cpack --config build/$$preset/CPackConfig.cmake -B build/packages; \
	done
	@ls -l build/packages/quellot*

suite-time:
	@python3 tools/suite_time.py $(PRESETS)

bench: build
	python3 bench/run_bench.py --native build/native --windows build/windows

# Not part of make test: third parties' versions change.
SURVEY_ABIS ?=
survey: deps
	cmake --preset native
	cmake --build --preset native
	python3 tools/survey.py build/native
	python3 tools/survey_shapes.py --write docs/survey.md --build build/native --abi $(SURVEY_ABIS)
	python3 tools/survey_abi.py

clean:
	rm -rf build
