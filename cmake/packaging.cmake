# What installs the program on a Linux desktop, and the .deb made of it with
# CPack: the program, its manual pages (English and Chinese), its menu entry,
# its AppStream metadata, its icons, and the copyright file and changelog a
# Debian package carries.
include(GNUInstallDirs)

set(kuaisou_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/kuaisou)
set(kuaisou_data ${PROJECT_SOURCE_DIR}/data)

install(TARGETS kuaisou RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (CPack's, or cmake --install --strip) strips as Debian's
# dh_strip does: the compiler's .comment and .note sections go too.
if(CMAKE_STRIP)
    install(CODE "
        if(CMAKE_INSTALL_DO_STRIP)
            execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                --strip-unneeded \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kuaisou\")
        endif()")
endif()
# The menu entry and the AppStream metadata are named after one reverse-DNS
# id: software centres look a component up by the file named after its id,
# and find its menu entry by the same name.
install(FILES ${kuaisou_data}/org.example.kuaisou.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${kuaisou_data}/org.example.kuaisou.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${kuaisou_data}/icons/kuaisou.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size IN ITEMS 16 32 48 64 128 256)
    install(FILES ${kuaisou_data}/icons/kuaisou-${size}.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
        RENAME kuaisou.png)
endforeach()
install(FILES ${kuaisou_data}/package/copyright DESTINATION ${kuaisou_doc_dir})

# The manual page and the changelog go in compressed, as Debian's policy asks:
# gzip -9n, so the same sources give the same bytes.
find_program(KUAISOU_GZIP gzip REQUIRED)
set(kuaisou_compressed)
foreach(pair IN ITEMS "kuaisou.1|kuaisou.1.gz" "kuaisou.zh_CN.1|kuaisou.zh_CN.1.gz" "package/changelog|changelog.gz")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 source)
    list(GET pair 1 target)
    add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${target}
        COMMAND ${KUAISOU_GZIP} -9n -c ${kuaisou_data}/${source} > ${CMAKE_CURRENT_BINARY_DIR}/${target}
        DEPENDS ${kuaisou_data}/${source}
        VERBATIM)
    list(APPEND kuaisou_compressed ${CMAKE_CURRENT_BINARY_DIR}/${target})
endforeach()
add_custom_target(kuaisou_docs ALL DEPENDS ${kuaisou_compressed})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kuaisou.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The window speaks Chinese, and so does a manual page beside the English one.
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kuaisou.zh_CN.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/zh_CN/man1
    RENAME kuaisou.1.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${kuaisou_doc_dir})

set(CPACK_PACKAGE_NAME kuaisou)
set(CPACK_PACKAGE_VENDOR "kuaisou")
set(CPACK_PACKAGE_CONTACT "kuaisou maintainers <kuaisou@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Find files by name with wildcards and open them")
set(CPACK_PACKAGE_DESCRIPTION "A small desktop utility with one window: name one or more folders and a
file-name pattern with wildcards, press Start, and every matching file below
those folders is listed with its size. Double-clicking a line opens the file
with the desktop's handler.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://kuaisou.example.org/)
# dpkg-shlibdeps (dpkg-dev) works out the Qt and C++ runtime packages;
# without it the Widgets runtime is named by hand.
# The texts of the window are Chinese: without a CJK font every one of them
# draws as boxes. xdg-open opens listed files: without it a double-click can
# only say that it failed.
set(kuaisou_depends "xdg-utils, fonts-noto-cjk | fonts-wqy-microhei | fonts-wqy-zenhei | fonts-droid-fallback")
find_program(KUAISOU_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KUAISOU_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${kuaisou_depends}")
else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6widgets6 (>= 6.4), ${kuaisou_depends}")
    if(KUAISOU_WITH_TCMALLOC)
        string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libtcmalloc-minimal4")
    endif()
endif()
# Qt's own texts (the message box's button, the boxes' context menus) read in
# Chinese with Qt's translations; without them they stay English.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
set(CPACK_GENERATOR DEB)
include(CPack)
