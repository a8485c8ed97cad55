// How a printer's TXT record is made to say what the server answers: the
// admin URL takes the scheme printer-more-info has beyond loopback, "TLS"
// goes when TLS is off, and every other entry keeps its place and bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "printerapp/server/TxtRecordMending.h"

namespace {

using Entries = std::vector<std::string>;

// As PAPPL 1.3.1 writes an _ipp._tcp record (last added first).
const Entries kPublished = {"Scan=F",
                            "PaperMax=legal-A4",
                            "Fax=F",
                            "product=(QV Laser)",
                            "mopria-certified=1.3",
                            "priority=0",
                            "qtotal=1",
                            "txtvers=1",
                            "Duplex=T",
                            "Color=F",
                            "TLS=1.2",
                            "UUID=0b4c1e0e-6b8f-3c0c-6c1a-5f1f2a7d9e01",
                            "kind=document",
                            "pdl=application/pdf,image/pwg-raster",
                            "note=",
                            "adminurl=http://qvapp.local:8631/qvnet/",
                            "ty=QV Laser",
                            "rp=ipp/print/qvnet"};

// Returns a copy in which every entry whose key is exactly key is replaced by entry. The match
// includes the "=", so "adminurlx=..." is left alone for key "adminurl", and it is case-sensitive.
// entries is taken by value, so the caller's list is unchanged.
Entries with(Entries entries, const std::string& key, const std::string& entry) {
    for (std::string& e : entries) {
        if (e.compare(0, key.size() + 1, key + "=") == 0) e = entry;
    }
    return entries;
}

// Returns a copy without the entries whose key is exactly key, using the same case-sensitive
// "key=" prefix test as with().
Entries without(Entries entries, const std::string& key) {
    Entries out;
    for (const std::string& e : entries) {
        if (e.compare(0, key.size() + 1, key + "=") != 0) out.push_back(e);
    }
    return out;
}

// The cases show what the two ServerTls flags do. When the first is true, an http adminurl becomes
// https. When the second is true, the TLS entry is dropped. The keys are matched without regard to
// case, and a rewritten admin URL comes back under the lowercase key "adminurl". The NUL case
// builds its 8 bytes with an explicit length, so the embedded zero is part of the entry.
TEST(TxtRecordMending, FollowsTheServersTls) {
    const struct {
        const char* name;
        TxtRecordMending::ServerTls tls;
        Entries entries;
        Entries expected;
    } cases[] = {
        {"TLS only: the admin page is https",
         {true, false},
         kPublished,
         with(kPublished, "adminurl", "adminurl=https://qvapp.local:8631/qvnet/")},
        {"TLS on, plain connections reported too: unchanged",
         {false, false},
         kPublished,
         kPublished},
        {"TLS off: no TLS key", {false, true}, kPublished, without(kPublished, "TLS")},
        {"an https admin URL stays",
         {true, false},
         with(kPublished, "adminurl", "adminurl=https://qvapp.local:8631/qvnet/"),
         with(kPublished, "adminurl", "adminurl=https://qvapp.local:8631/qvnet/")},
        {"keys in other case",
         {true, true},
         {"AdminURL=http://h.local:1/p/", "tls=1.2", "rp=ipp/print/p"},
         {"adminurl=https://h.local:1/p/", "rp=ipp/print/p"}},
        {"a key that only starts alike stays",
         {true, true},
         {"TLSx=1", "adminurlx=http://h/"},
         {"TLSx=1", "adminurlx=http://h/"}},
        {"a value with a NUL byte keeps its bytes",
         {true, false},
         {std::string("note=a\0b", 8), "adminurl=http://h:1/p/"},
         {std::string("note=a\0b", 8), "adminurl=https://h:1/p/"}},
        {"the _pdl-datastream record, no TLS key",
         {true, false},
         without(kPublished, "TLS"),
         with(without(kPublished, "TLS"), "adminurl", "adminurl=https://qvapp.local:8631/qvnet/")},
        {"an empty record", {true, true}, {}, {}},
    };
    // Whole vectors are compared, so the position and bytes of every untouched entry are checked
    // as well as the changed ones.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TxtRecordMending::mend(c.entries, c.tls), c.expected);
    }
}

}  // namespace
