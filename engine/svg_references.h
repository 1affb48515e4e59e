// svg_references.h - decides whether SVG text stands on its own.
// Part of image access: the vector renderer calls it before drawing.
#pragma once

#include <QByteArray>

namespace tarnwick {

// True when `text` is well-formed XML that refers to nothing outside itself,
// so that drawing it opens no other file. Refused: an href (in any namespace)
// or a CSS url() to anything but a #fragment or a data: URI, CSS @import, an
// xml-stylesheet instruction, an external or unresolved entity, a notation,
// and a document type with an external identifier other than one of the
// W3C's SVG DTDs (which are only named: no SVG reader fetches them). Qt's
// <image> takes a #fragment as a file name, so there only data: is allowed. The payload of a
// data: URI that is itself SVG (or gzip-compressed SVG) must stand on its own
// too, since the renderer draws it as a nested document.
bool svgIsSelfContained(const QByteArray& text);

}  // namespace tarnwick
