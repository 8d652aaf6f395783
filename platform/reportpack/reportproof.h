#pragma once

#include "platform/base/export.h"

#include <QString>

// What a report file carries to prove what was run, and its check.
//
// Every XLSX carries, in its custom document properties (docProps/custom.xml), the report,
// its parameters, who ran it, when, the program and its version, and the SHA-256 of its
// worksheets as stored (every sheet's XML, the first to the last: the records, the totals and
// the parameters). Every TXT ends with the line "SHA-256: <hex>", the digest of all the bytes
// before that line. The digest is lower-case hexadecimal.

// The program and its version, as the files name it ("LRC47300 1.0").
HOSTKIT_EXPORT QString ProgramVersion();

// The last line of a text report with its digest: "SHA-256: <hex>".
HOSTKIT_EXPORT QByteArray TxtDigestLine(const QByteArray& hexDigest);

// The names of the custom properties of an XLSX.
inline constexpr const char* kProofDigestProperty = "SHA-256 dos dados";

struct HOSTKIT_EXPORT ProofCheck {
  enum class Result {
    Intact,      // the digest computed from the file is the one it carries
    Altered,     // it is not: the file changed after it was made
    NoDigest,    // the file carries no digest (not made by this program, or before digests)
    Unreadable,  // not a file of a kind this check reads, or damaged
  };
  Result result = Result::Unreadable;
  QString stored;    // the digest the file carries
  QString computed;  // the digest of the file as it is
  QString message;   // a sentence for the user, naming the file
};

// Recomputes the digest of a TXT or XLSX report (by its content, whatever its name) and says
// whether the file is as it was made. Never throws.
HOSTKIT_EXPORT ProofCheck VerifyReportFile(const QString& path);
