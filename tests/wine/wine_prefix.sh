# Sourced by the wine tests: `wine_prefix WINE PREFIX` makes the prefix once (it takes a
# while) and exports what every wine run of the tests uses.
wine_prefix() {
  # Quiet, but for the one line wine writes when it cannot start a program at all (its
  # shared user data's address taken): without it such a start would end without a word.
  export WINEPREFIX=$2 WINEDEBUG=-all,err+virtual WINEDLLOVERRIDES="mscoree,mshtml="
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    timeout 240 "$1" wineboot -u >/dev/null 2>&1 || { echo "wineboot failed" >&2; exit 1; }
    # Without a window manager (Xvfb) wine waits 2 s for one at every window's closing:
    # its windows are left unmanaged instead.
    "$1" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
  fi
}
