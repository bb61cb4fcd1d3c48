# Libraries that Debian 12 does not package are unpacked by scripts/fetch_third_party.sh
# into build/third_party from the registries' source archives; their targets are added here.
set(OSTRA_THIRD_PARTY)
set(THIRD_PARTY_DIR "${CMAKE_CURRENT_SOURCE_DIR}/build/third_party" CACHE PATH
    "Where the set-up unpacked third-party sources")
