// The transform decoder: reads a transformed stream's header, loads the
// dictionaries it names, and turns the body back into the file's bytes one
// token at a time. WordFilter::decode is defined with it.
#pragma once

#include <cstdio>

namespace lumex {

class WordFilter;

// Reads the header from the start of stream, rebuilds transformOptions,
// loads the dictionaries and sets up the body. Returns false when the body
// could not be set up (a failed load or a rejected header); the stream then
// decodes to nothing.
bool initialiseDecoder(WordFilter& filter, FILE* stream);

// Decodes the token that starts at currentByte into outputBuffer and reads
// the byte after it.
void decodeToken(WordFilter& filter);

// Appends one decoded character (or -1 at the end of the body) through the
// held-space slot.
void putDecoded(int ch);

}  // namespace lumex
