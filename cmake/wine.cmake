# How Wine runs this build's Windows programs: the machine's own Wine, or,
# for 32-bit Windows, a Wine inside an i386 Debian root that the build makes
# in its own tree and enters through bubblewrap, with the source and build
# trees and /tmp bound at their own paths, so that a path means the same
# inside and out.
#
# QUELLOT_WINE is
#   machine  this machine's Wine;
#   root     the i386 root's Wine, run by the kernel itself, where it runs
#            i386 programs: on the processor itself, and fast;
#   qemu     the i386 root's Wine, every i386 program of it run through
#            qemu-i386-static registered in a user namespace of its own
#            (tools/qemu_i386_ns.py), where a 32-bit system call kills its
#            process: it runs on a kernel without i386 support, and a kernel
#            with it proves that route the same way (make test-windows-x86-qemu).
# By default the machine's Wine where it runs the target's programs (always
# for x64; for 32-bit, where Debian's wine32 is installed and the kernel runs
# i386 programs), else root where the kernel runs i386 programs, else qemu.
set(QUELLOT_WINE "" CACHE STRING "Wine that runs the tests: machine (this machine's), root or qemu (an i386 Debian root's, run by the kernel or through qemu-i386)")
set(QUELLOT_WINE_ROOT ${CMAKE_BINARY_DIR}/i386-root CACHE PATH "The i386 Debian root that holds 32-bit Wine (made where missing)")

# quellot_wine_unavailable(why): where no 32-bit Wine can run, the programs
# are still built and their tables read back, and the tests that would run
# them are one skipped test that says why (QUELLOT_WINE_UNAVAILABLE).
macro(quellot_wine_unavailable why)
  set(QUELLOT_WINE_UNAVAILABLE "32-bit Wine cannot run here: ${why}")
  message(WARNING "${QUELLOT_WINE_UNAVAILABLE}: the tests that run this build's programs are skipped")
  add_test(NAME wine.Unavailable
    COMMAND ${Python3_EXECUTABLE} -c "import sys; print('skipped: ' + sys.argv[1]); sys.exit(77)"
      "${QUELLOT_WINE_UNAVAILABLE}")
  set_tests_properties(wine.Unavailable PROPERTIES SKIP_RETURN_CODE 77)
  set(QUELLOT_TEST_PROPERTIES)
  return()
endmacro()

set(QUELLOT_WINE_UNAVAILABLE "")
if(QUELLOT_X86_32)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  execute_process(COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/runs_i386.py
    RESULT_VARIABLE runs_i386 OUTPUT_VARIABLE kernel_why OUTPUT_STRIP_TRAILING_WHITESPACE)
  # Debian's wine32 package puts the 32-bit loader here; wine64 has only wine64.
  if(runs_i386 EQUAL 0 AND (EXISTS /usr/lib/wine/wine OR EXISTS /usr/lib/i386-linux-gnu/wine))
    set(wine_default machine)
  elseif(runs_i386 EQUAL 0)
    set(wine_default root)
  else()
    set(wine_default qemu)
  endif()
else()
  set(wine_default machine)
endif()
if(QUELLOT_WINE STREQUAL "")
  set(QUELLOT_WINE ${wine_default})
endif()
if(NOT QUELLOT_WINE MATCHES "^(machine|qemu|root)$")
  message(FATAL_ERROR "QUELLOT_WINE is '${QUELLOT_WINE}': it must be machine, qemu or root")
endif()

set(QUELLOT_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(QUELLOT_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run)
set(scripts wine-run wine-server wine-setup)
# What the route adds to the host tests' arguments, and the GoogleTest
# tests that it cannot run (QUELLOT_GTEST_EXCLUDED_WHY says why).
set(QUELLOT_WINE_TEST_ARGS)
set(QUELLOT_GTEST_EXCLUDED)
if(QUELLOT_WINE STREQUAL "machine")
  if(QUELLOT_X86_32 AND NOT runs_i386 EQUAL 0)
    quellot_wine_unavailable("${kernel_why}, and -DQUELLOT_WINE=qemu runs it through qemu-i386")
  endif()
  find_program(wine_program wine)
  if(NOT wine_program)
    message(FATAL_ERROR "Wine is not installed (tools/install-deps.sh installs it)")
  endif()
  # Wine's programs are found on PATH, and run as they are.
  set(QUELLOT_WINE_IN env)
  set(root_stamp)
else()
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT uid STREQUAL "0")
    message(FATAL_ERROR "32-bit Wine cannot be had: this machine's Wine runs no 32-bit program "
                        "(Debian's wine32 is not installed), and making an i386 Debian root "
                        "for one needs root")
  endif()
  if(QUELLOT_WINE STREQUAL "qemu")
    set(through ${PROJECT_SOURCE_DIR}/tools/qemu_i386_ns.py)
    # The root too is made through qemu-i386, as on a kernel that runs no
    # i386 program.
    set(root_through --through-qemu)
    if(NOT EXISTS /usr/bin/qemu-i386-static)
      message(FATAL_ERROR "qemu-i386-static is not installed (tools/install-deps.sh windows-x86 installs it)")
    endif()
    # The route needs user namespaces, and binfmt_misc in them (Linux 6.7).
    execute_process(COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/runs_i386.py
        ${Python3_EXECUTABLE} ${through}
      RESULT_VARIABLE runs_through OUTPUT_VARIABLE why OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT runs_through EQUAL 0)
      quellot_wine_unavailable("${why}")
    endif()
    # The interpreter itself, not a version manager's shim that stands for
    # it on PATH: it starts before every Windows program. The namespace may
    # mount no /proc of its own: bubblewrap binds this machine's.
    execute_process(COMMAND ${Python3_EXECUTABLE} -c "import sys; print(sys.executable)"
      OUTPUT_VARIABLE python OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    set(QUELLOT_WINE_THROUGH "'${python}' '${through}'")
    set(QUELLOT_WINE_PROC "--bind /proc /proc")
    # Under qemu-i386 7.2 a Wine process crashes (SIGSEGV) once a second
    # thread runs beside its first, even one that does nothing; GoogleTest
    # itself starts one to report a skip or a failure. The tests that start
    # threads are one skipped test here, and run where the kernel runs i386
    # programs. The host tests try on the emulated processor only what
    # depends on it, as under qemu-user.
    set(QUELLOT_GTEST_EXCLUDED Concurrency.EveryLineWholeOnceAndInItsThreadsOrder
        Lifetime.LoadingThreadsAndUnloadingWriteNothing)
    set(QUELLOT_GTEST_EXCLUDED_WHY "threads that run at once crash a Wine process under qemu-i386 7.2, so these run under -DQUELLOT_WINE=root, where the kernel runs i386 programs")
    set(QUELLOT_WINE_TEST_ARGS --emulated)
  else()
    if(NOT runs_i386 EQUAL 0)
      quellot_wine_unavailable("${kernel_why}, and -DQUELLOT_WINE=qemu runs it through qemu-i386")
    endif()
    set(QUELLOT_WINE_THROUGH "")
    set(QUELLOT_WINE_PROC "--proc /proc")
    set(root_through)
  endif()
  set(QUELLOT_WINE_IN ${CMAKE_BINARY_DIR}/wine-root-run)
  list(APPEND scripts wine-root-run)
  set(root_stamp ${QUELLOT_WINE_ROOT}/.quellot-root)
  # wine32-preloader reserves Wine's address space before the loader runs;
  # without it, under qemu, Wine's own reservation never ends.
  add_custom_command(
    OUTPUT ${root_stamp}
    COMMAND ${PROJECT_SOURCE_DIR}/tools/debian-root.sh ${root_through} i386 ${QUELLOT_WINE_ROOT} wine wine32 wine32-preloader
    COMMENT "Making an i386 Debian root with Wine, once (its log: i386-root.log)")
endif()

foreach(script ${scripts})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${script}.in ${CMAKE_BINARY_DIR}/${script}
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE
                 @ONLY)
endforeach()
set(CMAKE_CROSSCOMPILING_EMULATOR ${QUELLOT_WINE_RUN})

# The prefix is this build tree's own, made once, at build time, before any
# test (or test discovery) needs it.
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/wine-prefix.stamp
  COMMAND ${CMAKE_BINARY_DIR}/wine-setup
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/wine-prefix.stamp
  DEPENDS ${root_stamp}
  COMMENT "Creating the Wine prefix (Wine's own messages: wine-prefix.log)")
add_custom_target(wine_prefix ALL DEPENDS ${CMAKE_BINARY_DIR}/wine-prefix.stamp)

# One wineserver serves the whole test run, instead of one starting and
# stopping around every test.
add_test(NAME wine.server.start COMMAND ${CMAKE_BINARY_DIR}/wine-server start)
add_test(NAME wine.server.stop COMMAND ${CMAKE_BINARY_DIR}/wine-server stop)
set_tests_properties(wine.server.start PROPERTIES FIXTURES_SETUP wine)
set_tests_properties(wine.server.stop PROPERTIES FIXTURES_CLEANUP wine)
set(QUELLOT_TEST_PROPERTIES FIXTURES_REQUIRED wine)
