# What `cmake --install` puts where: the programs in bin/, the copyright and changelog in the
# package's doc folder. Desktop files, icons, the MIME type, man pages and completion come from
# data/, doc/ and completion/.
include(GNUInstallDirs)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(ZLK_CHANGELOG ${CMAKE_SOURCE_DIR}/data/debian/changelog)
# The release date of the newest changelog entry: generated files carry it instead of the
# build's date, so that building twice gives the same package.
set(ZLK_RELEASE_EPOCH "")
find_program(DPKG_PARSECHANGELOG dpkg-parsechangelog)
if(DPKG_PARSECHANGELOG)
  execute_process(COMMAND ${DPKG_PARSECHANGELOG} -l ${ZLK_CHANGELOG} -S Timestamp
                  OUTPUT_VARIABLE ZLK_RELEASE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET)
endif()
if(NOT ZLK_RELEASE_EPOCH MATCHES "^[0-9]+$")
  string(TIMESTAMP ZLK_RELEASE_EPOCH "%s" UTC)
endif()

foreach(program zlk zlkctl zlk-devsim)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    # Resolve every symbol at start, so the whole GOT can be read-only (with relro).
    target_link_options(${program} PRIVATE -Wl,-z,now)
  endif()
endforeach()

# Debian wants the changelog compressed, without a time stamp in the gzip header.
set(ZLK_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${ZLK_CHANGELOG_GZ}
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
                   COMMAND sh -c "gzip -9nc '${ZLK_CHANGELOG}' > '${ZLK_CHANGELOG_GZ}'"
                   DEPENDS ${ZLK_CHANGELOG}
                   COMMENT "Compressed changelog"
                   VERBATIM)
add_custom_target(zlk_changelog ALL DEPENDS ${ZLK_CHANGELOG_GZ})
install(FILES ${ZLK_CHANGELOG_GZ} ${CMAKE_SOURCE_DIR}/data/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
