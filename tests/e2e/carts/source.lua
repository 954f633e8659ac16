-- plain source: read as UTF-8 with CR LF line ends; the reader ends the code
-- with two line feeds
printh("from source")
printh("█ is glyph "..ord("█"))
printh(#stat(6))
