#!/usr/bin/env bash
# fakeport-linux.sh: runs a command in a private mount namespace in which Qt's
# QSerialPortInfo::availablePorts() (Debian 12's Qt 6.4.2, which enumerates the "tty"
# subsystem through libudev, linked in) lists fake USB serial ports whose device
# nodes are pseudo-terminals that a simulated device serves. The command gets
# SYSTEMD_DEVICE_VERIFY_SYSFS=0: without it libudev drops devices whose sysfs
# directory is not on sysfs, and the fake ones are on a tmpfs.
#
#   fakeport-linux.sh [--mode udev|nodb] PORT... [--unplug NAME@SECONDS]... -- COMMAND [ARG...]
#     PORT:  --port NAME:DESCRIPTION   e.g. --port 'ttyACM7:AT91 USB to Serial Converter'
#            followed by any of (they apply to the --port before them):
#            --ids VID:PID             USB ids, hex (default 1209:0001)
#            --manufacturer TEXT       USB manufacturer string (default "Fake Devices")
#            --serial TEXT             USB serial number (default: none)
#            --no-product              the USB device has no product string: udev then sets
#                                      ID_MODEL to the product id and puts DESCRIPTION in
#                                      ID_MODEL_FROM_DATABASE only (as for a device known by hwdb)
#            --pty /dev/pts/N          a pty whose master someone else serves (default: start
#                                      simdevice.py, which answers each line with "NAME says: LINE")
#     --mode udev   (default) a desktop with udevd: each fake port gets the entry udevd would
#                   write in /run/udev/data (ID_MODEL, ID_VENDOR, ids, serial ...)
#     --mode nodb   no udev entry (a container or VM without udevd): Qt
#                   still lists the port through libudev, with an empty description
#     --unplug NAME@SECONDS   pulls the cable of NAME that many seconds after COMMAND starts
#
#   Inside COMMAND (same namespace, FAKEPORT_DIR set), ports come and go with:
#     fakeport-linux.sh plug --port NAME:DESCRIPTION [--ids ...]...
#     fakeport-linux.sh unplug NAME
#
# Needs root (mounts). Nothing outside the namespace changes except files under
# FAKEPORT_DIR (default: a new /tmp/fakeport.XXXXXX, removed at the end) and the
# lock files Qt itself leaves in /run/lock.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
self=$here/$(basename "$0")

die() { echo "fakeport: $*" >&2; exit 1; }
say() { [ -n "${FAKEPORT_QUIET:-}" ] || echo "fakeport: $*" >&2; }

# ---------------------------------------------------------------- port options
ports=()      # one "NAME|DESC|VID|PID|MANUF|SERIAL|NOPRODUCT|PTY" per port
unplugs=()
mode=udev
parse_ports() {   # fills ports[] from the arguments before "--"; sets rest=(...)
    local cur=-1
    rest=()
    while [ $# -gt 0 ]; do
        case $1 in
            --port) [[ $2 == *:* ]] || die "--port wants NAME:DESCRIPTION, got '$2'"
                    ports+=("${2%%:*}|${2#*:}|1209|0001|Fake Devices|||"); cur=$((${#ports[@]} - 1)); shift 2 ;;
            --ids|--manufacturer|--serial|--pty)
                    [ $cur -ge 0 ] || die "$1 must follow a --port"
                    IFS='|' read -r n d v p m s np pty <<<"${ports[$cur]}"
                    case $1 in
                        --ids) v=${2%%:*} p=${2#*:} ;;
                        --manufacturer) m=$2 ;;
                        --serial) s=$2 ;;
                        --pty) pty=$2 ;;
                    esac
                    ports[$cur]="$n|$d|$v|$p|$m|$s|$np|$pty"; shift 2 ;;
            --no-product)
                    [ $cur -ge 0 ] || die "$1 must follow a --port"
                    IFS='|' read -r n d v p m s np pty <<<"${ports[$cur]}"
                    ports[$cur]="$n|$d|$v|$p|$m|$s|1|$pty"; shift ;;
            --mode) mode=$2; shift 2 ;;
            --unplug) unplugs+=("$2"); shift 2 ;;
            --) shift; rest=("$@"); return ;;
            *) die "unknown argument '$1' (see the header of $self)" ;;
        esac
    done
}

# ---------------------------------------------------------------- mounts
# A tmpfs over DIR that shows what DIR held (directories and files bind-mounted
# back, symlinks copied), so entries can be added to a directory that sysfs, devtmpfs
# or /run will not let us (or we do not want to) write to.
shadow_dir() {
    local dir=$1 sh
    sh=$FAKEPORT_DIR/shadow$(echo "$dir" | tr / _)
    mkdir -p "$sh"
    mount -t tmpfs -o mode=755 fakeport "$sh"
    local e b
    for e in "$dir"/* "$dir"/.[!.]*; do
        [ -e "$e" ] || [ -L "$e" ] || continue
        b=${e##*/}
        if [ "$e" = /dev/ptmx ] && [ -c /dev/pts/ptmx ]; then
            # A bind-mounted ptmx cannot find its devpts ("pts" beside it in the same
            # mount): new ptys would fail. Point it at the devpts instance's own.
            ln -s pts/ptmx "$sh/$b"
        elif [ -L "$e" ]; then ln -s "$(readlink "$e")" "$sh/$b"
        elif [ -d "$e" ]; then mkdir "$sh/$b"; mount --rbind "$e" "$sh/$b"
        else : >"$sh/$b"; mount --bind "$e" "$sh/$b"
        fi
    done
    chmod --reference="$dir" "$sh"
    mount --move "$sh" "$dir"
}

# What every port needs, once per namespace.
setup_base() {
    [ -d /sys/class/tty ] || die "no /sys/class/tty"
    shadow_dir /sys/class/tty
    # The fake USB controller: beside the real PCI devices when there are some.
    local base=/sys/devices/pci0000:00
    [ -d $base ] || base=/sys/devices
    shadow_dir "$base"
    local ctl
    for ctl in 0000:00:14.0 0000:00:1d.0 0000:00:1a.0 0000:00:0d.0; do
        [ -e "$base/$ctl" ] || break
    done
    mkdir -p "$base/$ctl/usb1"
    printf 'DRIVER=xhci_hcd\nPCI_CLASS=C0330\nPCI_ID=8086:A36D\nPCI_SLOT_NAME=%s\n' "$ctl" >"$base/$ctl/uevent"
    printf 'MAJOR=189\nMINOR=0\nDEVNAME=bus/usb/001/001\nDEVTYPE=usb_device\nDRIVER=usb\nPRODUCT=1d6b/3/606\nTYPE=9/0/3\nBUSNUM=001\nDEVNUM=001\n' \
        >"$base/$ctl/usb1/uevent"
    echo "$base/$ctl/usb1" >"$FAKEPORT_DIR/usbroot"
    echo "${base#/sys/devices}/$ctl" | sed 's|^/||; s|^pci0000:00/||' >"$FAKEPORT_DIR/pcislot"
    if [ "$mode" = udev ]; then
        if [ -d /run/udev/data ]; then shadow_dir /run/udev/data
        elif [ -d /run/udev ]; then shadow_dir /run/udev; mkdir -p /run/udev/data
        else shadow_dir /run; mkdir -p /run/udev/data
        fi
    fi
    shadow_dir /dev
    echo "$mode" >"$FAKEPORT_DIR/mode"
}

usec() { echo $(($(date +%s%N) / 1000)); }
# udev's usb_id: whitespace runs become one '_', other unsafe characters '_'.
udev_safe() { echo "$1" | sed -E 's/^[[:space:]]+//; s/[[:space:]]+$//; s/[[:space:]]+/_/g; s/[^A-Za-z0-9#+.:=@_-]/_/g'; }
udev_enc() { echo -n "$1" | sed -E 's/ /\\x20/g'; }

# ---------------------------------------------------------------- one port
plug_port() {
    local n d v p m s np pty
    IFS='|' read -r n d v p m s np pty <<<"$1"
    [[ $n =~ ^[A-Za-z][A-Za-z0-9_]*[0-9]+$ ]] || die "port name '$n' must end in a number (ttyACM7)"
    [ ! -e "/sys/class/tty/$n" ] || die "/sys/class/tty/$n exists already"
    local st=$FAKEPORT_DIR/ports/$n
    mkdir -p "$st"
    # The simulated device first: it makes the pty.
    if [ -z "$pty" ]; then
        rm -f "$st/pty" "$st/pty.unplug"
        python3 "$here/simdevice.py" "$n" "$st/pty" 2>>"$FAKEPORT_DIR/simdevice.log" &
        echo $! >"$st/sim.pid"
        local i
        for i in $(seq 100); do [ -s "$st/pty" ] && break; sleep 0.05; done
        [ -s "$st/pty" ] || die "simdevice for $n did not start (see $FAKEPORT_DIR/simdevice.log)"
        pty=$(cat "$st/pty")
    else
        [ -c "$pty" ] || die "$pty is not a character device"
    fi
    echo "$pty" >"$st/node"
    local num=${n##*[!0-9]} major driver layout
    case $n in
        ttyUSB*) major=188 driver=${FAKEPORT_USBSERIAL_DRIVER:-ch341} layout=usbserial ;;
        *)       major=166 driver=cdc_acm layout=acm ;;
    esac
    local k; k=$(($(cat "$FAKEPORT_DIR/count" 2>/dev/null || echo 0) + 1)); echo $k >"$FAKEPORT_DIR/count"
    local root; root=$(cat "$FAKEPORT_DIR/usbroot")
    local udir=$root/1-$k ifc=$root/1-$k/1-$k:1.0 tdir parentrel
    mkdir -p "$ifc"
    # The USB device: what `lsusb -v` and the sysfs fallback read.
    local bcd=0110
    printf 'MAJOR=189\nMINOR=%d\nDEVNAME=bus/usb/001/%03d\nDEVTYPE=usb_device\nDRIVER=usb\nPRODUCT=%x/%x/%x\nTYPE=2/0/0\nBUSNUM=001\nDEVNUM=%03d\n' \
        "$k" "$((k + 1))" "0x$v" "0x$p" "0x$bcd" "$((k + 1))" >"$udir/uevent"
    echo "$v" >"$udir/idVendor"; echo "$p" >"$udir/idProduct"; echo "$bcd" >"$udir/bcdDevice"
    [ -n "$np" ] || echo "$d" >"$udir/product"
    [ -z "$m" ] || echo "$m" >"$udir/manufacturer"
    [ -z "$s" ] || echo "$s" >"$udir/serial"
    local drvname=$driver; [ $layout = usbserial ] && drvname=$driver
    printf 'DEVTYPE=usb_interface\nDRIVER=%s\nPRODUCT=%x/%x/%x\nTYPE=2/0/0\nINTERFACE=2/2/1\nMODALIAS=usb:v%sp%sd%sdc02dsc00dp00ic02isc02ip01in00\n' \
        "$drvname" "0x$v" "0x$p" "0x$bcd" "${v^^}" "${p^^}" "$bcd" >"$ifc/uevent"
    ln -s "../../../../../../bus/usb/drivers/$drvname" "$ifc/driver"
    ln -s "../../../../../../bus/usb" "$ifc/subsystem"
    if [ $layout = usbserial ]; then
        mkdir -p "$ifc/$n/tty/$n"
        printf 'DRIVER=%s\n' "$driver" >"$ifc/$n/uevent"
        ln -s "../../../../../../../bus/usb-serial/drivers/$driver" "$ifc/$n/driver"
        ln -s "../../../../../../../bus/usb-serial" "$ifc/$n/subsystem"
        tdir=$ifc/$n/tty/$n parentrel=../../../$n
    else
        mkdir -p "$ifc/tty/$n"
        tdir=$ifc/tty/$n parentrel=../../../1-$k:1.0
    fi
    # The tty device itself: what libudev enumerates.
    printf 'MAJOR=%d\nMINOR=%d\nDEVNAME=%s\n' $major "$num" "$n" >"$tdir/uevent"
    echo "$major:$num" >"$tdir/dev"
    ln -s "$parentrel" "$tdir/device"
    local up="" c
    IFS=/ read -ra c <<<"${tdir#/sys/}"
    for _ in "${c[@]}"; do up=$up../; done
    ln -s "${up}class/tty" "$tdir/subsystem"
    ln -s "../../${tdir#/sys/}" "/sys/class/tty/$n"
    echo "$udir" >"$st/usbdir"
    echo "c$major:$num" >"$st/dbid"
    # The udev database entry: where Qt's udev path takes description (ID_MODEL),
    # manufacturer (ID_VENDOR), ids and serial number from.
    if [ "$(cat "$FAKEPORT_DIR/mode")" = udev ]; then
        local model vendor serial_full pcislot path
        if [ -n "$np" ]; then model=$p; else model=$(udev_safe "$d"); fi
        vendor=$(udev_safe "${m:-$v}")
        serial_full=${vendor}_${model}${s:+_$(udev_safe "$s")}
        pcislot=$(cat "$FAKEPORT_DIR/pcislot")
        path="pci-$pcislot-usb-0:$k:1.0"
        {
            echo "S:serial/by-id/usb-${serial_full}-if00"
            echo "S:serial/by-path/$path"
            echo "I:$(usec)"
            echo "E:ID_BUS=usb"
            echo "E:ID_VENDOR_ID=$v"
            echo "E:ID_MODEL_ID=$p"
            echo "E:ID_VENDOR=$vendor"
            [ -z "$m" ] || echo "E:ID_VENDOR_ENC=$(udev_enc "$m")"
            echo "E:ID_MODEL=$model"
            [ -n "$np" ] || echo "E:ID_MODEL_ENC=$(udev_enc "$d")"
            [ -z "$np" ] || echo "E:ID_MODEL_FROM_DATABASE=$d"
            echo "E:ID_REVISION=$bcd"
            echo "E:ID_SERIAL=$serial_full"
            [ -z "$s" ] || echo "E:ID_SERIAL_SHORT=$s"
            echo "E:ID_TYPE=generic"
            echo "E:ID_USB_INTERFACES=:020201:0a0000:"
            echo "E:ID_USB_INTERFACE_NUM=00"
            echo "E:ID_USB_DRIVER=$driver"
            echo "E:ID_PATH=$path"
            echo "E:ID_PATH_TAG=$(echo "$path" | tr ':.' '__')"
            echo "G:systemd"
            echo "Q:systemd"
            echo "V:1"
        } >"/run/udev/data/c$major:$num"
    fi
    # The device node: the pty slave bind-mounted (a node made with mknod would not
    # do: the kernel finds a pty slave's tty through the devpts dentry it is opened by).
    : >"/dev/$n"
    mount --bind "$pty" "/dev/$n"
    say "plugged $n ($d) -> $pty, sysfs ${tdir}"
}

# A cable pulled: the simulated device closes the pty's master (the kernel hangs the
# slave up, as it does a USB serial tty on disconnect), then the node, the sysfs
# device and the udev entry go, in the order the kernel and udevd remove them.
unplug_port() {
    local n=$1 st=$FAKEPORT_DIR/ports/$1
    [ -d "$st" ] || die "no fake port $n"
    if [ -f "$st/sim.pid" ]; then
        : >"$st/pty.unplug"
        local pid; pid=$(cat "$st/sim.pid")
        local i; for i in $(seq 40); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
        kill "$pid" 2>/dev/null || true
        rm -f "$st/sim.pid"
    fi
    # Lazily: the program may still hold the hung-up port open, as it may a real one.
    umount -l "/dev/$n" 2>/dev/null || true
    rm -f "/dev/$n" "/sys/class/tty/$n"
    rm -rf "$(cat "$st/usbdir")"
    rm -f "/run/udev/data/$(cat "$st/dbid")"
    rm -rf "$st"
    say "unplugged $n"
}

# ---------------------------------------------------------------- entry points
case ${1:-} in
    plug)
        shift; [ -n "${FAKEPORT_DIR:-}" ] || die "plug: only inside a fakeport-linux.sh command"
        parse_ports "$@" --; for port in "${ports[@]}"; do plug_port "$port"; done; exit 0 ;;
    unplug)
        [ -n "${FAKEPORT_DIR:-}" ] || die "unplug: only inside a fakeport-linux.sh command"
        unplug_port "$2"; exit 0 ;;
    --inside)
        # Here in the private mount namespace: the arguments as given.
        shift; parse_ports "$@"
        t0=$(date +%s%N)
        setup_base
        for port in "${ports[@]}"; do plug_port "$port"; done
        say "set up in $((($(date +%s%N) - t0) / 1000000)) ms (mode $mode)"
        for u in "${unplugs[@]}"; do
            ( sleep "${u#*@}"; "$self" unplug "${u%@*}" ) &
        done
        # libudev (systemd 252) takes a device only if its directory is on sysfs
        # (sd-device.c, device_set_syspath(): fd_is_fs_type(fd, SYSFS_MAGIC)) unless
        # this is "0"; the fake devices' directories are on a tmpfs.
        export SYSTEMD_DEVICE_VERIFY_SYSFS=0
        set +e
        "${rest[@]}"
        rc=$?
        for st in "$FAKEPORT_DIR"/ports/*/; do [ -f "$st/sim.pid" ] && kill "$(cat "$st/sim.pid")" 2>/dev/null; done
        wait 2>/dev/null
        exit $rc ;;
esac

[ "$(id -u)" -eq 0 ] || die "needs root (mount namespace, mounts)"
parse_ports "$@"
[ ${#rest[@]} -gt 0 ] || die "no command after --"
[ ${#ports[@]} -gt 0 ] || die "no --port"
case $mode in udev|nodb) ;; *) die "--mode is udev or nodb" ;; esac
own_dir=
if [ -z "${FAKEPORT_DIR:-}" ]; then FAKEPORT_DIR=$(mktemp -d /tmp/fakeport.XXXXXX); own_dir=1; fi
export FAKEPORT_DIR
set +e
unshare --mount --propagation private -- "$self" --inside "$@"
rc=$?
[ -z "$own_dir" ] || rm -rf "$FAKEPORT_DIR"
exit $rc
