# tw_app: everything the server binary links, and the version it reports.
add_library(tw_app INTERFACE)
target_link_libraries(tw_app INTERFACE
  tw_config tw_db tw_auth tw_sshmanager tw_syncengine tw_notify tw_metrics tw_scheduler tw_http tw_api)
target_compile_definitions(tw_app INTERFACE TIDEWELL_VERSION="${PROJECT_VERSION}")
