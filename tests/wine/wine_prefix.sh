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

# unrandomised COMMAND...: COMMAND, and the wine it starts, with addresses as laid out
# without randomisation. Debian's wine has no preloader: it claims its fixed addresses only
# after the Unix libraries are loaded, and the virtual webcam's (OpenCV with its plug-ins)
# grow the heap by some megabytes before that. Placed at random, that heap now and then
# covers the address of wine's shared user data, and wine ends the program before it runs
# ("failed to map the shared user data", status 1; about one start in 30 here). Unrandomised,
# the heap starts right after wine's loader, 40 MB below that address.
unrandomised() {
  setarch "$(uname -m)" -R "$@"
}
