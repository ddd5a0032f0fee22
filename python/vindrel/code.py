"""Code: what every reading gives, from a picture, a normal scan or a continuous scan."""
from __future__ import annotations

from typing import NamedTuple, Optional, Tuple

Corners = Tuple[Tuple[int, int], ...]


class Code(NamedTuple):
    """One code, or (`found` false) a continuous scan's time without one.

    text     the code's text (every character, NULs included)
    format   the library's name of its format, e.g. "QRCode", "EAN-13 Extention"
    corners  (x, y) of the top-left, top-right, bottom-right and bottom-left corner, in
             picture pixels
    bytes    the symbol's payload exactly as it holds it (binary payloads included)
    time     for scans, when it was read (seconds since the epoch, as time.time());
             None for pictures
    """
    text: str
    format: str
    corners: Corners = ()
    bytes: Optional[bytes] = None  # None only in a Code made by hand
    time: Optional[float] = None

    @property
    def found(self) -> bool:
        """False for a continuous scan's report without a code."""
        return not self.format.startswith("Error!!!")
