# Read by ctest after the discovered tests: the long ones get a cost (about their seconds under
# AddressSanitizer), so that a parallel run starts them first rather than waiting at its end for
# one that started last. A run that has timed its tests before orders them by those times instead.
set(quorvel_long_tests
    "^DhtNetworkMaturity\\." 120
    "^Miniupnpd\\.ACoreWithoutAGatewayGivesUpAfterTenSearches$" 60
    "^DhtNetworkTest\\." 40
    "^RelaySwarmFabricLarge\\." 40
    "DhtSimulation\\." 25
    # twenty cores' DHT warming up, then twelve values reaching every store
    "^DkvsSwarmTest\\.TwentyStoresAgree$" 25
    # fifty cores' DHT warming up, then twelve values reaching every store
    "^DkvsSwarmLarge\\." 180
    "^DkvsSwarmTest\\." 10
    # two cores' DHT warming up, then two devices' records crossing twice
    "^DkvsPreferences\\." 10
    "^DkvsConsole\\." 5
    "^NodeNamespaces\\." 10
    # LZMA at level 9 over more than 1 MiB of random text
    "^Prefs\\.ADocumentOverTheStoresLimitIsRefusedAndLogged$" 15
    "^NodeRun\\." 5
    # two nodes of one user signing in and out
    "^NodePreferences\\." 5
    # two node processes on loopback, each starting its node and signing in
    "^(DevicesOnLoopback|FilesOnLoopback)\\." 7
    "^(MltFiles|MltIncomingFile|StorageCrash|FakeGateway|Namespaces|MltNamespaces|LibtorrentSwarm|Miniupnpd)\\." 5)
foreach(list IN ITEMS nubo_core_tests_TESTS simple_tests_TESTS qmx_net_tests_TESTS qmx_vyra_tests_TESTS
                      quorvel_app_tests_TESTS)
  foreach(test IN LISTS ${list})
    set(pattern "")
    foreach(item IN LISTS quorvel_long_tests)
      if(pattern STREQUAL "")
        set(pattern "${item}")
      else()
        if(test MATCHES "${pattern}")
          set_tests_properties("${test}" PROPERTIES COST ${item})
          break()
        endif()
        set(pattern "")
      endif()
    endforeach()
  endforeach()
endforeach()
