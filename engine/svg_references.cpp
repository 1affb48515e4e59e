// SVG self-containment: the text is read with the same XML reader as Qt's
// SVG renderer, in the same way (no namespace processing, the reader's own
// limit on entity expansion), so that the attributes seen here are the ones
// the renderer acts on, entities already expanded.
#include "svg_references.h"

#include <QXmlStreamReader>

#include <cstring>

namespace tarnwick {

namespace {

// Nested data: documents deeper than this are refused rather than followed.
constexpr int kMaxNestedDocuments = 4;

// A document type of the W3C's SVG recommendations and drafts (the SVG
// writers put one in, libwmf among them): its DTD is only named, and neither
// Qt nor any other SVG reader fetches it.
bool isW3cSvgDtd(QStringView publicId, QStringView systemId) {
  return publicId.startsWith(QLatin1String("-//W3C//DTD SVG ")) &&
         systemId.startsWith(QLatin1String("http://www.w3.org/")) && systemId.endsWith(QLatin1String(".dtd")) &&
         !systemId.contains(QLatin1String("..")) && !systemId.contains(QLatin1Char('?')) &&
         !systemId.contains(QLatin1Char('#'));
}

bool svgTextStandsAlone(const QByteArray& text, int depth);

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// Decodes the payload of a data: URI the two ways it can be read: after the
// first comma as the URI scheme defines it, and after the last "base64," as
// Qt's SVG renderer decodes inline images.
QByteArray payloadAfterComma(QStringView uri) {
  const qsizetype comma = uri.indexOf(QLatin1Char(','));
  if (comma < 0) return QByteArray();
  const QByteArray encoded = uri.mid(comma + 1).toLatin1();
  return uri.left(comma).endsWith(QLatin1String(";base64"), Qt::CaseInsensitive)
             ? QByteArray::fromBase64(encoded)
             : QByteArray::fromPercentEncoding(encoded);
}

QByteArray payloadAfterLastBase64(QStringView uri) {
  const qsizetype at = uri.lastIndexOf(QLatin1String("base64,"));
  return at < 0 ? QByteArray() : QByteArray::fromBase64(uri.mid(at + 7).toLatin1());
}

// A payload is drawn by Qt's image readers, which read SVG too: a nested
// document must stand alone as well. A compressed one is refused rather than
// unpacked here; a raster image refers to nothing.
bool payloadStandsAlone(const QByteArray& payload, int depth) {
  if (payload.size() >= 2 && static_cast<unsigned char>(payload[0]) == 0x1F &&
      static_cast<unsigned char>(payload[1]) == 0x8B) {
    return false;
  }
  qsizetype at = payload.startsWith("\xEF\xBB\xBF") ? 3 : 0;
  while (at < payload.size() && isBlank(payload[at])) ++at;
  if (at < payload.size() && payload[at] == '<') return svgTextStandsAlone(payload, depth + 1);
  return true;
}

// Where a reference may point: a data: URI whose payload stands alone, or,
// where `fragmentAllowed`, a #fragment of this document. (Qt's <image> takes
// any href that is not data: as a file name, a fragment included.)
bool referenceStaysInside(QStringView target, bool fragmentAllowed, int depth) {
  while (!target.isEmpty() && isBlank(static_cast<char>(target.front().unicode()))) target = target.mid(1);
  if (fragmentAllowed && target.startsWith(QLatin1Char('#'))) return true;
  if (!target.startsWith(QLatin1String("data:"))) return false;
  return payloadStandsAlone(payloadAfterComma(target), depth) &&
         payloadStandsAlone(payloadAfterLastBase64(target), depth);
}

// CSS, in a style element or attribute, or in any presentation attribute
// (fill="url(...)"). Escapes could spell url or @import in other letters, so
// a backslash is refused outright; comments are skipped.
bool cssStaysInside(QStringView css, int depth) {
  if (css.contains(QLatin1Char('\\'))) return false;
  QString plain;
  plain.reserve(css.size());
  for (qsizetype at = 0; at < css.size();) {
    if (css.mid(at).startsWith(QLatin1String("/*"))) {
      const qsizetype end = css.indexOf(QLatin1String("*/"), at + 2);
      if (end < 0) break;
      at = end + 2;
      plain += QLatin1Char(' ');
      continue;
    }
    plain += css[at++];
  }
  if (plain.contains(QLatin1String("@import"), Qt::CaseInsensitive)) return false;
  for (qsizetype at = plain.indexOf(QLatin1String("url("), 0, Qt::CaseInsensitive); at >= 0;
       at = plain.indexOf(QLatin1String("url("), at + 4, Qt::CaseInsensitive)) {
    QStringView target = QStringView(plain).mid(at + 4);
    while (!target.isEmpty() && isBlank(static_cast<char>(target.front().unicode()))) target = target.mid(1);
    if (target.startsWith(QLatin1Char('"')) || target.startsWith(QLatin1Char('\''))) target = target.mid(1);
    if (!referenceStaysInside(target, true, depth)) return false;
  }
  return true;
}

bool documentTypeStandsAlone(const QXmlStreamReader& reader) {
  if (!reader.notationDeclarations().isEmpty()) return false;
  for (const QXmlStreamEntityDeclaration& entity : reader.entityDeclarations()) {
    if (!entity.systemId().isEmpty() || !entity.publicId().isEmpty() || !entity.notationName().isEmpty()) {
      return false;
    }
  }
  const QStringView publicId = reader.dtdPublicId();
  const QStringView systemId = reader.dtdSystemId();
  return (publicId.isEmpty() && systemId.isEmpty()) || isW3cSvgDtd(publicId, systemId);
}

// Whether a name is `localName` in any namespace (or none).
bool hasLocalName(QStringView qualifiedName, const char* localName) {
  const qsizetype colon = qualifiedName.lastIndexOf(QLatin1Char(':'));
  return qualifiedName.mid(colon + 1).compare(QLatin1String(localName), Qt::CaseInsensitive) == 0;
}

bool svgTextStandsAlone(const QByteArray& text, int depth) {
  if (depth > kMaxNestedDocuments) return false;
  QXmlStreamReader reader(text);
  reader.setNamespaceProcessing(false);
  int styleDepth = 0;  // open style elements around the current token
  while (!reader.atEnd()) {
    switch (reader.readNext()) {
      case QXmlStreamReader::DTD:
        if (!documentTypeStandsAlone(reader)) return false;
        break;
      case QXmlStreamReader::ProcessingInstruction:
        if (reader.processingInstructionTarget().compare(QLatin1String("xml-stylesheet"),
                                                         Qt::CaseInsensitive) == 0) {
          return false;
        }
        break;
      case QXmlStreamReader::EntityReference:
        return false;  // an entity the reader could not resolve
      case QXmlStreamReader::StartElement: {
        const QStringView element = reader.qualifiedName();
        if (hasLocalName(element, "style")) ++styleDepth;
        // Elements that draw an href as an image file rather than look it up.
        const bool drawsFile = hasLocalName(element, "image") || hasLocalName(element, "feImage");
        for (const QXmlStreamAttribute& attribute : reader.attributes()) {
          const QStringView value = attribute.value();
          if (hasLocalName(attribute.qualifiedName(), "href")) {
            if (!referenceStaysInside(value, !drawsFile, depth)) return false;
          } else if (!cssStaysInside(value, depth)) {
            return false;
          }
        }
        break;
      }
      case QXmlStreamReader::EndElement:
        if (styleDepth > 0 && hasLocalName(reader.qualifiedName(), "style")) --styleDepth;
        break;
      case QXmlStreamReader::Characters:
        if (styleDepth > 0 && !cssStaysInside(reader.text(), depth)) return false;
        break;
      default:
        break;
    }
  }
  return !reader.hasError();
}

}  // namespace

bool svgIsSelfContained(const QByteArray& text) { return svgTextStandsAlone(text, 0); }

}  // namespace tarnwick
