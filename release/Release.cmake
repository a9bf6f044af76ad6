# The release, included from the top CMakeLists.txt in the Windows build:
# the version, icon and manifest that TavrelHud.exe carries, the flags that
# make its bytes the same in every build folder, and the zip a driver
# downloads, with its SHA-256 beside it
# (cmake --build --preset windows-x86 --target package).

enable_language(RC)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(TAVREL_RELEASE_DIR ${CMAKE_BINARY_DIR}/release)
configure_file(${CMAKE_CURRENT_LIST_DIR}/TavrelHudVersion.h.in
    ${TAVREL_RELEASE_DIR}/TavrelHudVersion.h @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/TavrelHud.manifest.in
    ${TAVREL_RELEASE_DIR}/TavrelHud.manifest @ONLY)
add_custom_command(OUTPUT ${TAVREL_RELEASE_DIR}/TavrelHud.ico
    COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/make-icon.py
        ${TAVREL_RELEASE_DIR}/TavrelHud.ico
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/make-icon.py
    COMMENT "Drawing the program icon")

target_sources(TavrelHud PRIVATE ${CMAKE_CURRENT_LIST_DIR}/TavrelHud.rc)
# The resource compiler finds the version header, the icon and the manifest
# on the include path.
target_include_directories(TavrelHud PRIVATE ${TAVREL_RELEASE_DIR})
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/TavrelHud.rc PROPERTIES
    OBJECT_DEPENDS "${TAVREL_RELEASE_DIR}/TavrelHud.ico;${TAVREL_RELEASE_DIR}/TavrelHud.manifest;${TAVREL_RELEASE_DIR}/TavrelHudVersion.h")

if(MSVC)
    # The manifest comes from the resource script, so the linker makes none;
    # /Brepro puts a hash of the contents where the time stamps would be.
    target_link_options(TavrelHud PRIVATE /MANIFEST:NO /Brepro)
    target_compile_options(TavrelHud PRIVATE $<$<COMPILE_LANGUAGE:CXX>:/Brepro>)
else()
    # No time stamp in the PE header. (The build folder is kept out of the
    # code by -ffile-prefix-map, for every target, at the top.)
    target_link_options(TavrelHud PRIVATE -Wl,--no-insert-timestamp)
endif()

# The zip: the program, the Linux launcher (its entry, the Python program the
# entry runs, and the front it gives Steam's launcher service) and a README
# for the driver, at its root.
install(PROGRAMS ${CMAKE_SOURCE_DIR}/launcher/tavrel-hud-linux.sh DESTINATION .)
install(PROGRAMS ${CMAKE_SOURCE_DIR}/launcher/tavrel-hud-service.sh DESTINATION . OPTIONAL)
file(GLOB TAVREL_LAUNCHER_MODULES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/launcher/tavrelhud/*.py)
install(FILES ${TAVREL_LAUNCHER_MODULES} DESTINATION tavrelhud)
# Windows line ends, for the Notepad of Windows 7 too.
configure_file(${CMAKE_CURRENT_LIST_DIR}/README.txt.in ${TAVREL_RELEASE_DIR}/README.txt @ONLY
    NEWLINE_STYLE CRLF)
install(TARGETS TavrelHud RUNTIME DESTINATION .)
install(FILES ${TAVREL_RELEASE_DIR}/README.txt DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME TavrelHud-${PROJECT_VERSION}-win32)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
# The zip's bytes are made reproducible before CPack sums them.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/NormalizePackage.cmake)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_TAVREL_PYTHON ${Python3_EXECUTABLE})
set(CPACK_TAVREL_SOURCE_DIR ${CMAKE_SOURCE_DIR})
include(CPack)
