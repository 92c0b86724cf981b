#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need. Idempotent: only
# missing packages are installed, and the package lists are refreshed only then.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build pkg-config clang
  # the formatter of scripts/format (releases format some constructs differently, so one release)
  clang-format-16
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libfmt-dev libabsl-dev libspdlog-dev
  # JSON benchmarks: the libraries the framework's JSON is measured against
  libsimdjson-dev rapidjson-dev nlohmann-json3-dev
  # framework containers and queues
  libsparsehash-dev libconcurrentqueue-dev
  # the video server's torrent downloads; the DHT's interop tests and benchmarks: libtorrent's DHT as the peer
  libtorrent-rasterbar-dev
  # storage
  librocksdb-dev
  # archives and checksums; the zip, unzip, gzip and 7z tools make test archives, libzip is the bench peer
  zlib1g-dev liblzma-dev zip unzip gzip p7zip-full libzip-dev
  # the datagram pump's benchmark yardstick (Boost.Asio)
  libboost-dev libboost-system-dev
  # image codecs, and the references their benchmarks are measured against
  libpng-dev libgif-dev libwebp-dev libjpeg62-turbo-dev libvips-dev libswscale-dev
  # benchmarks only: the raw codecs and the resize with the same filter the image codecs are measured against
  libturbojpeg0-dev libpixman-1-dev
  # the XXH3 comparison (benchmarks only); python3 runs scripts/bench's ratio table, and the HTTP
  # tests run Python's http.client and http.server as client and server
  libxxhash-dev python3
  # the framework HTTP client's TLS and its trusted roots; OpenSSL also gives the SHA-1 of DHT ids,
  # is the TLS test server and, with libcurl, the benchmark peer of the HTTP client and URL parser
  # (libcurl's GnuTLS build: the media information library depends on it, and it conflicts with
  # the OpenSSL build; the API is the same)
  libbotan-2-dev ca-certificates libssl-dev openssl libcurl4-gnutls-dev
  # the media information reader
  libmediainfo-dev libzen-dev
  # the relay's Ed25519 signatures, X25519 key agreement and boxes
  libsodium-dev
  # the CBOR items of the relay's cloud backup
  libcbor-dev
  # the stored chat messages: FlatBuffers' runtime and the flatc that compiles their schema; SQLite
  # is the chat store's benchmark peer only
  libflatbuffers-dev flatbuffers-compiler libsqlite3-dev
  # benchmarks only: the lock-free hash table the contact book's lookups are measured against
  liburcu-dev
  # read only by scripts/compose-recovery-words, which composed the recovery word list once; the
  # build never runs it
  wamerican-small
  # the HTTP server's tests drive it with curl, wrk and ab (apache2-utils); its benchmark loads it
  # with wrk
  curl wrk apache2-utils
  # benchmarks only: nginx serving the plain video file with ranges, the video server's peer
  nginx-light
  # the network library's namespace tests: bridges, veth pairs and addresses
  iproute2
  # benchmarks only: LMDB, the key-value stores' second yardstick
  liblmdb-dev
  # UPnP: the gateway client library; the tests run the gateway daemon with its nftables firewall
  libminiupnpc-dev miniupnpd nftables
  # the social library's LZMA blocks: the LZMA SDK's sources, compiled in place
  lzma-dev
  # read only by scripts/compose-geography, which composed the geography's data; the build never
  # runs it
  tzdata geoip-database python3-geoip
  # benchmarks only: nanoflann's k-d tree, the nearest-city search's yardstick
  libnanoflann-dev
  # benchmarks only: Judy arrays, the replicated store's sync tree's yardstick
  libjudy-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive

# Another apt run (unattended upgrades, on a new machine) may hold apt's locks: wait for it, up to
# ten minutes. apt-get install waits by itself; apt-get update does not, so it is tried again.
lock_wait=600
update_package_lists() {
  local waited=0 output
  until output=$($sudo apt-get -o DPkg::Lock::Timeout=$lock_wait update -qq 2>&1); do
    if ! grep -q 'Could not get lock' <<<"$output" || ((waited >= lock_wait)); then
      echo "$output" >&2
      return 1
    fi
    ((waited)) || echo "install-deps: another apt run holds apt's lock; waiting for it (at most ${lock_wait}s)"
    sleep 5
    waited=$((waited + 5))
  done
}

echo "install-deps: installing ${#missing[@]} Debian packages with apt-get: ${missing[*]}"
update_package_lists
$sudo apt-get -o DPkg::Lock::Timeout=$lock_wait install -y -qq --no-install-recommends "${missing[@]}"
echo "install-deps: done"
