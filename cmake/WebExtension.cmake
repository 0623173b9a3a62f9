# The browser extension is one background script shared by two manifests. Browsers load a folder
# with a manifest.json, so each build gets a folder of its own: <build>/webextension/<browser>.
set(VELMORA_WEBEXTENSION_DIR ${PROJECT_BINARY_DIR}/webextension)
set(webextension_source ${PROJECT_SOURCE_DIR}/data/webextension)
set(webextension_outputs)
foreach(browser firefox chromium)
  set(folder ${VELMORA_WEBEXTENSION_DIR}/${browser})
  set(outputs ${folder}/manifest.json ${folder}/background.js ${folder}/icons/velmora-48.png
      ${folder}/icons/velmora-96.png)
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}/icons
    COMMAND ${CMAKE_COMMAND} -E copy ${webextension_source}/${browser}/manifest.json ${folder}/manifest.json
    COMMAND ${CMAKE_COMMAND} -E copy ${webextension_source}/common/background.js ${folder}/background.js
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/data/icons/hicolor/48x48/apps/velmora.png
            ${folder}/icons/velmora-48.png
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/data/icons/hicolor/96x96/apps/velmora.png
            ${folder}/icons/velmora-96.png
    DEPENDS ${webextension_source}/${browser}/manifest.json ${webextension_source}/common/background.js
            ${PROJECT_SOURCE_DIR}/data/icons/hicolor/48x48/apps/velmora.png
            ${PROJECT_SOURCE_DIR}/data/icons/hicolor/96x96/apps/velmora.png
    COMMENT "Assembling the ${browser} extension")
  list(APPEND webextension_outputs ${outputs})
endforeach()
add_custom_target(webextension ALL DEPENDS ${webextension_outputs})
install(DIRECTORY ${VELMORA_WEBEXTENSION_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/velmora/webextension)
