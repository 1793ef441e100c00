#!/bin/sh
# Runs the accessibility check in a D-Bus session of its own; it starts its own virtual screen.
exec dbus-run-session -- /usr/bin/python3 "$(dirname "$0")/accessible_names.py" "$@"
