# Sourced by the wine tests: `wine_prefix WINE PREFIX` makes the prefix once (it takes a
# while) and exports what every wine run of the tests uses.
wine_prefix() {
  export WINEPREFIX=$2 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    timeout 240 "$1" wineboot -u >/dev/null 2>&1 || { echo "wineboot failed" >&2; exit 1; }
    # Without a window manager (Xvfb) wine waits 2 s for one at every window's closing:
    # its windows are left unmanaged instead.
    "$1" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
  fi
}
