# The servers HTTP client tests and benchmarks talk to: an OpenSSL TLS front, a CONNECT proxy and
# run-time certificates.
if(NOT TARGET client_test_servers)
  find_package(OpenSSL REQUIRED)
  find_package(Threads REQUIRED)
  set(dir ${CMAKE_CURRENT_LIST_DIR})
  add_library(client_test_servers STATIC ${dir}/test_pki.cpp ${dir}/tls_front.cpp ${dir}/loopback_server.cpp
                                         ${dir}/connect_proxy.cpp)
  target_include_directories(client_test_servers PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(client_test_servers PUBLIC OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
endif()
