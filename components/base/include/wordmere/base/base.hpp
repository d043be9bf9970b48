#pragma once

// The helpers every component shares (text, bytes, digests, random ids, descriptors, threads and
// channels), each written once here.
