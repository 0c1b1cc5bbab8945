#pragma once
// The codec: upper-case hexadecimal digits to bytes and back, two digits per
// byte, with the processor's vector instructions where it has them.

#include <QtGlobal>

namespace PackedPart {

// Hexadecimal coding exactly as HexaDecode and HexaEncode do it, faster.
bool DecodeHex(const char *in, qint64 n, unsigned char *out);
void EncodeHex(const unsigned char *in, qint64 n, char *out);

} // namespace PackedPart
