# What `make install` and the Debian package put where: both programs, their manual pages
# and the bash completion (made at build time from the programs' own help tables), the
# desktop entry and its icons, and the nightly batch's systemd units.
include(GNUInstallDirs)

add_executable(sandpiper-docgen ${PROJECT_SOURCE_DIR}/app/docgen/main.cpp)
target_link_libraries(sandpiper-docgen PRIVATE sandpiper_app)
sandpiper_warnings(sandpiper-docgen)

set(SANDPIPER_DOCS ${CMAKE_BINARY_DIR}/docs)
set(SANDPIPER_GENERATED
    ${SANDPIPER_DOCS}/sandpiper.1 ${SANDPIPER_DOCS}/sandpiper-cli.1
    ${SANDPIPER_DOCS}/sandpiper-cli.bash)
find_program(GZIP gzip REQUIRED)
add_custom_command(
    OUTPUT ${SANDPIPER_GENERATED} ${SANDPIPER_DOCS}/sandpiper.1.gz ${SANDPIPER_DOCS}/sandpiper-cli.1.gz
           ${SANDPIPER_DOCS}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${SANDPIPER_DOCS}
    COMMAND sandpiper-docgen ${SANDPIPER_DOCS}
    # Debian's way: manual pages and changelogs compressed at the highest level, without a
    # time stamp, so that two builds give the same bytes.
    COMMAND ${GZIP} -9nf -k ${SANDPIPER_DOCS}/sandpiper.1 ${SANDPIPER_DOCS}/sandpiper-cli.1
    COMMAND ${GZIP} -9n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${SANDPIPER_DOCS}/changelog.gz
    DEPENDS sandpiper-docgen ${PROJECT_SOURCE_DIR}/packaging/changelog
    COMMENT "Manual pages and bash completion"
    VERBATIM)
add_custom_target(sandpiper_docs ALL DEPENDS ${SANDPIPER_GENERATED})

install(TARGETS sandpiper-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET sandpiper)
    install(TARGETS sandpiper RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# A stripped install (the package's) also drops the compilers' names and versions that the
# start-up objects leave in .comment, as Debian's own packaging does: they serve no one.
find_program(SANDPIPER_OBJCOPY NAMES ${CMAKE_OBJCOPY} objcopy REQUIRED)
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
        foreach(program sandpiper-cli sandpiper)
            set(file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\")
            if(EXISTS \"\${file}\")
                execute_process(COMMAND \"${SANDPIPER_OBJCOPY}\" --remove-section=.comment
                                        --remove-section=.note \"\${file}\"
                                RESULT_VARIABLE failed)
                if(failed)
                    message(FATAL_ERROR \"objcopy failed on \${file}\")
                endif()
            endif()
        endforeach()
    endif()")
install(FILES ${SANDPIPER_DOCS}/sandpiper.1.gz ${SANDPIPER_DOCS}/sandpiper-cli.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${SANDPIPER_DOCS}/sandpiper-cli.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME sandpiper-cli)
install(FILES ${PROJECT_SOURCE_DIR}/data/sandpiper.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/data/icons/sandpiper.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 48 256)
    install(FILES ${PROJECT_SOURCE_DIR}/data/icons/sandpiper-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME sandpiper.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${SANDPIPER_DOCS}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The nightly batch's service and timer, where systemd looks for a package's units (under
# /usr/local after a plain make install). The service names the program where this install
# puts it, which the package's prefix decides only at install time.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/sandpiper-batch.timer
        DESTINATION lib/systemd/system)
install(CODE "
    set(SANDPIPER_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    set(unit \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system/sandpiper-batch.service\")
    message(STATUS \"Installing: \${unit}\")
    configure_file(\"${PROJECT_SOURCE_DIR}/packaging/sandpiper-batch.service.in\" \"\${unit}\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${unit}\")")

# `make deb`: a Debian package of the same files, its library dependencies found by
# dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sandpiper)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Sandpiper developers <sandpiper@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "agentless inventory of the Windows PCs of an office network")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Sandpiper reads the maker, model, processor, memory, disk, operating\n\
system, logged-on user and installed programs of Windows PCs through their\n\
remote registry, without installing anything on them, and keeps them in an\n\
SQLite inventory database. It has a Qt window and a command-line twin that\n\
also exports the inventory as CSV, JSON or an Excel workbook and writes an\n\
HTML report.")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-ipafont-gothic | fonts-noto-cjk")
# The maintainer scripts make the batch's system user; the SASL library loads its GSSAPI
# mechanism, which hosts import --ad binds with, as a module that dpkg-shlibdeps cannot see.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, libsasl2-modules-gssapi-mit")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/postinst
                                       ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
