# The plug-in server's fuzz targets, one file per part.
foreach(part pluginserver_gob pluginserver_rpc pluginserver_mux pluginserver_server)
  include(${CMAKE_CURRENT_LIST_DIR}/${part}.cmake)
endforeach()
