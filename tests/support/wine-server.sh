#!/bin/sh
# Starts the Linux build's pravolo-server ($PRAVOLO_LINUX_SERVER) for a Windows test under Wine,
# which runs Linux programs too. The test names its files by Windows paths (C:/users/...,
# Z:/work/...): they become the Linux paths that the Wine prefix's drives stand for.
drives="${WINEPREFIX:-$HOME/.wine}/dosdevices"
for arg do
  shift
  case "$arg" in
    [A-Za-z]:[/\\]*)
      letter=$(printf '%s' "$arg" | cut -c1 | tr 'A-Z' 'a-z')
      rest=$(printf '%s' "$arg" | cut -c3- | tr '\\' '/')
      arg="$(readlink -f "$drives/$letter:")$rest" ;;
  esac
  set -- "$@" "$arg"
done
exec "${PRAVOLO_LINUX_SERVER:?the Linux build of pravolo-server}" "$@"
