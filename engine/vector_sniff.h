// vector_sniff.h - whether a file is a vector image (WMF, EMF, SVG or
// gzip-compressed SVG), from its first bytes, without Qt.
// Part of image access: the loading path and the vector drawing share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnwick {

enum class VectorKind { None, Wmf, Emf, Svg, GzipSvg };

// How many bytes the kind is told from.
inline constexpr std::size_t kSniffBytes = 64 * 1024;

// Little-endian fields of a metafile.
std::uint16_t readU16(const std::string& bytes, std::size_t offset);
std::uint32_t readU32(const std::string& bytes, std::size_t offset);

// An EMF header record: its type, and the signature at offset 40.
inline constexpr std::uint32_t kEmfSignature = 0x464D4520;  // " EMF"
inline constexpr std::uint32_t kEmrHeader = 1;
bool looksLikeEmf(const std::string& head);

// The first `limit` bytes of a regular file (none of anything else).
std::string readHead(const std::string& path, std::size_t limit);

// Inflates gzip data, giving up beyond `limit` bytes of output. With
// `partial`, stops quietly at the limit (enough to sniff the start).
bool gunzip(const std::string& packed, std::size_t limit, bool partial, std::string& out);

// The vector kind the first bytes announce.
VectorKind vectorKindOf(const std::string& head);
VectorKind vectorKindOfFile(const std::string& path);

}  // namespace tarnwick
