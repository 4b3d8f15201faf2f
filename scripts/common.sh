# Shared by the scripts of this folder.

checkout=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)

fail() {
    echo "${0##*/}: $*" >&2
    exit 2
}

as_root() {
    if ((EUID == 0)); then "$@"; else sudo "$@"; fi
}

# packages_of GROUP[:ARCH]...
packages_of() {
    local group
    for group; do
        awk -v group="${group%:*}" -v arch="${group#"${group%:*}"}" \
            '$1 == group { for (i = 2; i <= NF; i++) print $i arch }' "$checkout/scripts/debian-packages.txt"
    done
}

# install_packages GROUP[:ARCH]...: installs what is missing, and starts no daemon.
install_packages() {
    local package missing=() native
    native=$(dpkg --print-architecture)
    local installed=$'\n'$(dpkg-query -W -f '${db:Status-Status} ${Package}:${Architecture}\n' |
        sed -n "s/:\(all\|$native\)\$//; s/^installed //p")$'\n'
    for package in $(packages_of "$@"); do
        [[ $installed == *$'\n'$package$'\n'* ]] || missing+=("$package")
    done
    ((${#missing[@]} > 0)) || return 0

    echo "Installing ${missing[*]}" >&2
    as_root bash -ec '
        policy=/usr/sbin/policy-rc.d
        [ ! -e $policy ] || mv $policy $policy.saved
        trap "rm -f $policy; [ ! -e $policy.saved ] || mv $policy.saved $policy" EXIT
        printf "#!/bin/sh\nexit 101\n" >$policy
        chmod +x $policy
        [[ $* != *:i386* ]] || dpkg --add-architecture i386
        apt-get -qq update
        DEBIAN_FRONTEND=noninteractive apt-get -qq install --no-install-recommends "$@"
    ' install "${missing[@]}" </dev/null >&2
}

# build PRESET TESTS(ON|OFF) [TARGET]
build() (
    cd "$checkout"
    mkdir -p "build/$1"
    exec {lock}>"build/$1.lock"
    flock "$lock"
    if [[ ! -e build/$1/build.ninja ]] || { [[ $2 == ON ]] && ! grep -q '^BUILD_TESTING:BOOL=ON' "build/$1/CMakeCache.txt"; }; then
        cmake --preset "$1" -DBUILD_TESTING="$2" --log-level=WARNING >/dev/null
    fi
    cmake --build "build/$1" ${3:+--target "$3"}
)

# Builds what a sandbox of the release preset holds, and speaks only of failures.
build_release_stage() {
    local output
    install_packages base libraries
    [[ -e $checkout/build/release/stage.stamp ]] || echo "Building the library; this takes a few minutes" >&2
    output=$(build release OFF stage 2>&1 </dev/null) || fail "the build failed:"$'\n'"$output"
}
