#pragma once

#include "platform/base/export.h"

#include <QByteArray>
#include <QString>

#include <cstddef>

// What a report file carries to prove what was run, and its check.
//
// Every XLSX carries, in its custom document properties (docProps/custom.xml), the report,
// its parameters, who ran it, when, the program and its version, and the SHA-256 of its
// worksheets as stored (every sheet's XML, the first to the last: the records, the totals and
// the parameters). Every TXT ends with the line "SHA-256: <hex>", the digest of all the bytes
// before that line. Every PDF carries it in its document information, under the name
// kPdfDigestName, as a literal string: the SHA-256 of every byte of the file but the 64 of
// that value (the way a PDF signature leaves out its own value), so a change anywhere in the
// file — a page, the parameters, the metadata — is seen, and so is the file rewritten by
// another program even with nothing changed. The digest is lower-case hexadecimal.

// The SHA-256 of bytes given in pieces, through OpenSSL (which takes the processor's own
// instructions where it has them: several times Qt's portable digest, which a writer would
// otherwise spend a third of a report on). Result() may be asked at any time and leaves the
// digest going on.
class HOSTKIT_EXPORT Sha256 {
public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void AddData(const char* data, std::size_t size);
  void AddData(const QByteArray& data) { AddData(data.constData(), std::size_t(data.size())); }
  // The digest of what was added so far, in lower-case hexadecimal.
  QByteArray HexResult() const;
  // Takes the state of another digest (to go on from a point reached before).
  void CopyFrom(const Sha256& other);

  static QByteArray HexOf(const QByteArray& data);

private:
  struct evp_md_ctx_st* m_ctx;
};

// The program and its version, as the files name it ("LRC47300 1.0").
HOSTKIT_EXPORT QString ProgramVersion();

// The last line of a text report with its digest: "SHA-256: <hex>".
HOSTKIT_EXPORT QByteArray TxtDigestLine(const QByteArray& hexDigest);

// The names of the custom properties of an XLSX.
inline constexpr const char* kProofDigestProperty = "SHA-256 dos dados";
// The same name as a key of a PDF's document information (a PDF name, the blanks as #20).
inline constexpr const char* kPdfDigestName = "SHA-256#20dos#20dados";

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

// Recomputes the digest of a PDF, XLSX or TXT report (by its content, whatever its name) and says
// whether the file is as it was made. Never throws.
HOSTKIT_EXPORT ProofCheck VerifyReportFile(const QString& path);
