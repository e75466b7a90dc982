# tw_app: everything the server binary links, and the version it reports.
# Folders join as they exist, so the binary builds at every stage.
add_library(tw_app INTERFACE)
foreach(module IN ITEMS tw_config tw_db tw_auth tw_sshmanager tw_syncengine tw_notify tw_scheduler tw_http tw_api)
  if(TARGET ${module})
    target_link_libraries(tw_app INTERFACE ${module})
  endif()
endforeach()
target_compile_definitions(tw_app INTERFACE TIDEWELL_VERSION="${PROJECT_VERSION}")
