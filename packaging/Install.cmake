# What `cmake --install` puts under the prefix, and the Debian package built from it.
#   lib/vst3/VESk.vst3        the VST3 bundle
#   lib/lv2/VESk.lv2          the LV2 bundle
#   bin/vesk                  the desktop app
#   share/applications/vesk.desktop, share/icons/hicolor/<n>x<n>/apps/vesk.png
# Hosts look for plug-ins in /usr/lib/vst3, /usr/local/lib/vst3 and ~/.vst3 (VST3) and in
# /usr/lib/lv2, /usr/local/lib/lv2 and ~/.lv2 (LV2); scripts/install-user.sh installs into
# the home folder.

# The bundles' folders, from where the framework builds them: <bundle>/Contents/<arch>.
get_target_property(vesk_vst3_binary_dir VESk_VST3 LIBRARY_OUTPUT_DIRECTORY)
get_filename_component(vesk_vst3_bundle "${vesk_vst3_binary_dir}" DIRECTORY)
get_filename_component(vesk_vst3_bundle "${vesk_vst3_bundle}" DIRECTORY)
get_target_property(vesk_lv2_bundle VESk_LV2 LIBRARY_OUTPUT_DIRECTORY)

install(DIRECTORY "${vesk_vst3_bundle}" DESTINATION lib/vst3 USE_SOURCE_PERMISSIONS COMPONENT vesk)
install(DIRECTORY "${vesk_lv2_bundle}" DESTINATION lib/lv2 USE_SOURCE_PERMISSIONS COMPONENT vesk)
install(PROGRAMS "$<TARGET_FILE:VESk_Standalone>" DESTINATION bin RENAME vesk COMPONENT vesk)
install(FILES "${CMAKE_CURRENT_LIST_DIR}/vesk.desktop" DESTINATION share/applications COMPONENT vesk)

# The icon is drawn by vesk-skin at build time.
set(vesk_icon_sizes 48 64 128 256)
set(vesk_icon_dir "${CMAKE_BINARY_DIR}/icons")
set(vesk_icons)
foreach(size IN LISTS vesk_icon_sizes)
    list(APPEND vesk_icons "${vesk_icon_dir}/vesk-${size}.png")
    install(FILES "${vesk_icon_dir}/vesk-${size}.png" DESTINATION share/icons/hicolor/${size}x${size}/apps
        RENAME vesk.png COMPONENT vesk)
endforeach()
add_custom_command(OUTPUT ${vesk_icons}
    COMMAND vesk-skin --icon "${vesk_icon_dir}"
    DEPENDS vesk-skin
    COMMENT "Drawing the application icon")
add_custom_target(vesk_icons ALL DEPENDS ${vesk_icons})

# ---- Debian package: cpack -G DEB (from the build folder) ----
set(CPACK_PACKAGE_NAME "vesk")
set(CPACK_PACKAGE_VENDOR "VESk")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "two-engine software synthesizer (VST3, LV2 and desktop app)")
set(CPACK_PACKAGE_DESCRIPTION "VESk plays a wavetable ensemble engine and a plucked-string engine side by side from one keyboard, each over its own key range with its own arpeggiator and effects. The package holds the VST3 and LV2 plug-ins and the desktop app.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_GENERATOR "DEB")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "VESk <vesk@vesk.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON) # Depends from the shared libraries the binaries link
set(CPACK_DEB_COMPONENT_INSTALL OFF)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_COMPONENTS_ALL vesk)
include(CPack)
