# The plug-in server's benchmarks, one file per part.
foreach(part pluginserver_rpc pluginserver_mux pluginserver_server pluginserver_loopback)
  include(${CMAKE_CURRENT_LIST_DIR}/${part}.cmake)
endforeach()
