# The hardening flags Debian builds its packages with (dpkg-buildflags with
# hardening=+all): stack protector, format checks, fortified C library calls,
# read-only relocations bound at start-up, and a position-independent
# executable. Optimisation and debug information stay the build type's.
# Included on ELF platforms with GCC or Clang only.

set(kuaisou_cppflags -Wdate-time -D_FORTIFY_SOURCE=2)
set(kuaisou_cxxflags -fstack-protector-strong -Wformat -Werror=format-security)
set(kuaisou_ldflags -Wl,-z,relro -Wl,-z,now)
find_program(KUAISOU_DPKG_BUILDFLAGS dpkg-buildflags)
if(KUAISOU_DPKG_BUILDFLAGS)
    # The system's own list where it has one, without what the build type decides.
    foreach(kind IN ITEMS CPPFLAGS CXXFLAGS LDFLAGS)
        execute_process(
            COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                    ${KUAISOU_DPKG_BUILDFLAGS} --get ${kind}
            OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
            continue()
        endif()
        separate_arguments(flags UNIX_COMMAND "${flags}")
        list(FILTER flags EXCLUDE REGEX "^-(g.*|O.*|f(file|debug|macro)-prefix-map=.*)$")
        string(TOLOWER ${kind} name)
        set(kuaisou_${name} ${flags})
    endforeach()
endif()

# The fortified calls need optimisation; an unoptimised build would only warn.
foreach(flag IN LISTS kuaisou_cppflags)
    if(flag MATCHES "^-D_FORTIFY_SOURCE")
        add_compile_options($<$<NOT:$<CONFIG:Debug>>:${flag}>)
    else()
        add_compile_options(${flag})
    endif()
endforeach()
add_compile_options(${kuaisou_cxxflags})
add_link_options(${kuaisou_ldflags})

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
