// qelsql: the engine's command-line shell.
//
// Usage: qelsql COMMAND [ARGUMENTS]. Each command is one entry of the command
// table below; an engine failure prints the exception's full message on
// stderr and exits with 1, bad usage prints the usage and exits with 2.
#include <errno.h>
#include <fcntl.h>
#include <string.h>  // explicit_bzero, strerror
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "engine/api/version.h"
#include "engine/codec/byte_io.h"
#include "engine/codec/page_cipher.h"
#include "engine/core/tables/cursor_state.h"
#include "engine/core/tables/index_manager.h"
#include "engine/core/tables/session_context.h"
#include "engine/core/values/constraint_defs.h"
#include "engine/core/values/field_defs.h"
#include "engine/core/values/field_types.h"
#include "engine/core/values/meta_object_def.h"
#include "engine/storage/pages/disk_page_manager.h"
#include "engine/storage/pages/page_header.h"
#include "engine/storage/pages/system_directory.h"
#include "engine/storage/tables/database_checker.h"
#include "engine/storage/tables/disk_database_data.h"
#include "engine/storage/tables/disk_table_data.h"
#include "platform/text/code_page.h"
#include "platform/text/identifier.h"
#include "tools/qelsql/sql_script.h"

namespace {

// Dispatches the first argument to one entry of kCommands, hands it the remaining arguments, and
// turns its result into the exit status. Commands that open a file share three helpers:
// ParseFileOptions for FILE and the options, PasswordOf and ReadPasswordFile for the key, and
// either OpenForReading (a bare page manager, for the raw views pages and info) or OpenedDatabase
// (a read-only database with one session, for tables, schema and check). Reclaim and sql set up
// their own access. Engine failures reach main as std::exception and give status 1. Argument
// mistakes are thrown as UsageError and give status 2 with the usage printed.
constexpr int kExitFailure = 1;
// qel_damage_run treats 0, 1, 2 and 3 as the statuses a run may end with and counts anything else
// as a crash, so a new status here has to be added there too.
constexpr int kExitUsage = 2;
// `check`: no damage, but pages in use that hold nothing (see Check).
constexpr int kExitLeaked = 3;

// Not derived from std::exception: main catches it in its own clause, ahead of std::exception, so
// that only argument mistakes print the usage and give status 2.
struct UsageError {
  std::string message;
};

using Arguments = std::vector<std::string>;

int Version(const Arguments& args) {
  if (!args.empty()) throw UsageError{"--version takes no arguments"};
  // The version is a string_view, which need not end in a null byte, so it is printed with an
  // explicit length.
  std::printf("%.*s\n", static_cast<int>(qel::kEngineVersion.size()), qel::kEngineVersion.data());
  return 0;
}

// Parses a whole decimal number in [low, high] for an option.
int64_t NumberOption(const std::string& option, const std::string& text, int64_t low,
                     int64_t high) {
  // std::stoll skips leading white space and takes a sign. "4096" gives used 4 and value 4096.
  // "4096k" stops with used 4 of 5 and is refused. "70000" parses but falls outside [1, 65535] for
  // --page-size and is refused. Text with no digits or out of int64 range throws, and used is
  // reset to 0 so it is refused the same way.
  size_t used = 0;
  int64_t value = 0;
  try {
    value = std::stoll(text, &used, 10);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size() || value < low || value > high) {
    throw UsageError{option + " takes a number from " + std::to_string(low) + " to " +
                     std::to_string(high)};
  }
  return value;
}

// A password is never taken from the command line, where other users can
// read it: it is the first line of a file. The text (UTF-8) becomes the
// engine's single-byte code page. A file that cannot be read (missing, a
// directory, no permission) is refused with the system's reason.
std::string ReadPasswordFile(const std::string& path) {
  const auto refuse = [&](int error) {
    return UsageError{"cannot read the password file '" + path + "': " + strerror(error)};
  };
  // O_CLOEXEC keeps the descriptor out of any program started later.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw refuse(errno);
  struct stat st {};
  // st is value-initialised, so when fstat itself fails the mode is 0, S_ISDIR is false, and the
  // reason shown is fstat's errno. A directory is reported as EISDIR. The error is taken before
  // close, which may change errno.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
    close(fd);
    throw refuse(error);
  }
  std::string text;
  char block[512];
  for (;;) {
    const ssize_t got = read(fd, block, sizeof block);
    // A read interrupted by a signal is retried rather than treated as a failure.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      // Every copy of the bytes read so far is zeroed before the throw, so a failed read leaves no
      // partial password behind in this buffer or string.
      explicit_bzero(block, sizeof block);
      if (!text.empty()) explicit_bzero(text.data(), text.size());
      close(fd);
      throw refuse(error);
    }
    if (got == 0) break;
    text.append(block, static_cast<size_t>(got));
    // Only the first line counts.
    if (text.find_first_of("\r\n") != std::string::npos) break;
  }
  explicit_bzero(block, sizeof block);
  close(fd);
  // With no line end, npos takes the whole text. "secret\r\nrest" gives "secret". A file that is
  // empty or starts with a line end gives an empty password, which Create refuses.
  std::string line = text.substr(0, text.find_first_of("\r\n"));
  std::string password = platform::Utf8ToCp1252(line);
  // The UTF-8 text and its first line are wiped once converted; only the converted password leaves
  // the function.
  if (!text.empty()) explicit_bzero(text.data(), text.size());
  if (!line.empty()) explicit_bzero(line.data(), line.size());
  return password;
}

// The FILE argument and the options every command that opens a file knows.
struct FileOptions {
  std::string file;
  std::string password_file;
  std::string cipher;
  int64_t page_size = qel::kDefaultPageSize;
  int64_t extent_pages = qel::kDefaultPagesPerExtent;
  bool force = false;  // create: replace an existing file
};

FileOptions ParseFileOptions(const std::string& command, const Arguments& args, bool creating) {
  FileOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A value-taking option given as the last argument has no value. It then falls through to the
    // final branch, because it starts with '-', and is reported as unexpected.
    const bool has_value = i + 1 < args.size();
    if (a == "--password-file" && has_value) {
      options.password_file = args[++i];
    } else if (creating && a == "--force") {
      options.force = true;
    } else if (creating && a == "--cipher" && has_value) {
      options.cipher = args[++i];
    } else if (creating && (a == "--page-size" || a == "--extent-pages") && has_value) {
      // The engine checks the finer rules; here only what fits the header.
      int64_t& target = a == "--page-size" ? options.page_size : options.extent_pages;
      // The 1 to 65535 bound is what lets Create store both values in uint16_t without change.
      target = NumberOption(a, args[++i], 1, 65535);
    } else if (!a.empty() && a[0] != '-' && options.file.empty()) {
      options.file = a;
    } else {
      throw UsageError{command + ": unexpected argument '" + a + "'"};
    }
  }
  if (options.file.empty()) throw UsageError{command + " needs a FILE"};
  if (!options.cipher.empty() && options.password_file.empty()) {
    throw UsageError{"--cipher needs --password-file"};
  }
  return options;
}

qel::TQELPassword PasswordOf(const FileOptions& options) {
  // The cipher name is checked before the password file is read, so an unknown name fails without
  // touching the file.
  uint8_t cipher = qel::kDefaultCipherId;
  if (!options.cipher.empty()) {
    const int id = qel::CipherIdFromName(options.cipher);
    if (id < 0) throw UsageError{"unknown cipher '" + options.cipher + "'"};
    cipher = static_cast<uint8_t>(id);
  }
  // Without --password-file the default TQELPassword is returned and any cipher id is unused.
  // ParseFileOptions has already refused --cipher without a password file.
  if (options.password_file.empty()) return qel::TQELPassword{};
  return qel::TQELPassword(ReadPasswordFile(options.password_file), cipher);
}

// qelsql create FILE [--force] [--page-size N] [--extent-pages N]
//                    [--cipher NAME --password-file PATH]
// A whole database: the system directory, the sessions file and an empty
// table catalogue. An existing file of the name, whatever it holds, is left
// alone unless --force says to replace it: one mistyped name must not cost
// a database. A password file with an empty first line is refused rather
// than making a file that is not encrypted.
int Create(const Arguments& args) {
  const FileOptions options = ParseFileOptions("create", args, /*creating=*/true);
  struct stat st {};
  // lstat is used, so a dangling symbolic link of that name also counts as existing. This refusal
  // is an ordinary failure (status 1), not a usage error.
  if (!options.force && lstat(options.file.c_str(), &st) == 0) {
    std::fprintf(stderr,
                 "qelsql: '%s' exists; create does not replace a file (--force replaces it)\n",
                 options.file.c_str());
    return kExitFailure;
  }
  qel::TQELDiskDatabaseOptions create;
  create.Password = PasswordOf(options);
  // Checked after conversion: a first line that converts to nothing is refused here, before the
  // engine is asked to create anything.
  if (!options.password_file.empty() && create.Password.Text.empty()) {
    throw UsageError{"the password file '" + options.password_file +
                     "' gives an empty password; an encrypted database needs one"};
  }
  create.PagesPerExtent = static_cast<uint16_t>(options.extent_pages);
  create.PageSize = static_cast<uint16_t>(options.page_size);
  // The engine refuses an existing file too, should one appear meanwhile.
  create.ReplaceExisting = options.force;
  qel::TQELDiskDatabaseData::CreateDatabase(options.file, create);
  return 0;
}

// Opens a database for looking only.
void OpenForReading(qel::TQELDiskPageManager& manager, const FileOptions& options,
                    bool& needs_repair) {
  // The password is read again on each open, from the file named in the options.
  qel::TQELPassword password = PasswordOf(options);
  // multi_user true shares the file with other processes rather than claiming it, and read_only
  // true keeps a damaged file from being written while it is looked at. needs_repair is an output
  // that Info reports.
  bool multi_user = true;
  bool read_only = true;
  manager.OpenDatabaseFile(options.file, password, multi_user, false, needs_repair, read_only);
}

// qelsql pages FILE: every page's header, and whether the free map has it in use.
int Pages(const Arguments& args) {
  const FileOptions options = ParseFileOptions("pages", args, /*creating=*/false);
  qel::TQELDiskPageManager manager;
  bool needs_repair = false;
  OpenForReading(manager, options, needs_repair);
  const int32_t total = manager.GetPageCount();
  std::printf("%8s  %-26s %17s %10s %12s  %s\n", "PageNo", "Type", "ModificationCount",
              "NextPageNo", "OwnerTableID", "Used");
  // Only the fixed-size header at offset 0 of each page is read, not the page body. Types up to
  // kTableIndexPage are named; any larger value, as a damaged page may hold, is shown as its
  // number.
  for (int32_t p = 0; p < total; ++p) {
    uint8_t header[qel::PageHeaderLayout::kSize];
    manager.ReadPagePart(header, p, qel::PageHeaderLayout::kSize, 0);
    const uint16_t type = qel::LoadLE<uint16_t>(header + qel::PageHeaderLayout::kPageType);
    const std::string name = type <= qel::kTableIndexPage ? std::string(qel::PageTypeName(type))
                                                          : "type " + std::to_string(type);
    std::printf("%8d  %-26s %17d %10d %12d  %s\n", p, name.c_str(),
                qel::LoadLE<int32_t>(header + qel::PageHeaderLayout::kModificationCount),
                qel::LoadLE<int32_t>(header + qel::PageHeaderLayout::kNextPageNo),
                qel::LoadLE<int32_t>(header + qel::PageHeaderLayout::kOwnerTableID),
                manager.FreeSpace().IsPageUsed(p) ? "yes" : "no");
  }
  return 0;
}

// qelsql info FILE: the header fields as "Name: value" lines. The file is
// opened read-only, so looking never changes it.
int Info(const Arguments& args) {
  const FileOptions options = ParseFileOptions("info", args, /*creating=*/false);
  qel::TQELDiskPageManager manager;
  bool needs_repair = false;
  OpenForReading(manager, options, needs_repair);
  uint8_t counter[4];
  // Four bytes are read at the manager's NextObjectIDOffset and later decoded as a little-endian
  // int32 for the NextObjectID line.
  manager.File().Read(counter, 30400, manager.NextObjectIDOffset(), 4);
  const auto& h = manager.SignatureHeader();
  const auto& c = manager.CryptoHeader();
  std::printf("Signature: %.16s\n", h.Signature.data());
  std::printf("HeaderSize: %d\n", h.HeaderSize);
  std::printf("Version: %.2f\n", h.Version);
  std::printf("PageSize: %u\n", h.PageSize);
  std::printf("PagesPerExtent: %u\n", h.PagesPerExtent);
  std::printf("TotalPageCount: %d\n", h.TotalPageCount);
  std::printf("LastUsedPageNo: %d\n", h.LastUsedPageNo);
  std::printf("ChangeCount: %d\n", h.ChangeCount);
  std::printf("State: %u\n", h.State);
  std::printf("Encrypted: %u\n", h.Encrypted);
  std::printf("CryptoHeaderSize: %d\n", c.CryptoHeaderSize);
  std::printf("CryptoAlgorithm: %u\n", c.CryptoAlgorithm);
  std::printf("LockAreaSize: %d\n", manager.LockAreaSizeRead());
  std::printf("NextObjectID: %d\n", qel::LoadLE<int32_t>(counter));
  std::printf("BaseOffset: %lld\n", static_cast<long long>(manager.BaseOffset()));
  std::printf("NeedsRepair: %s\n", needs_repair ? "true" : "false");
  return 0;
}

// A database opened for looking only, with one session connected, closed
// again when the object goes.
class OpenedDatabase {
 public:
  // The constructor reads the password and opens the data. The session is then marked multi-user
  // and added, so the file is shared and opened read-only.
  explicit OpenedDatabase(const FileOptions& options) : data_(options.file, PasswordOf(options)) {
    data_.SetReadOnly(true);
    session_.SetMultiUser(true);
    data_.AddSession(&session_);
  }
  // The destructor swallows only std::exception from RemoveSession, so that closing never replaces
  // an exception already on its way out of a command.
  ~OpenedDatabase() {
    try {
      data_.RemoveSession(&session_);
    } catch (const std::exception&) {
      // Closing a file that was only read loses nothing.
    }
  }
  OpenedDatabase(const OpenedDatabase&) = delete;
  OpenedDatabase& operator=(const OpenedDatabase&) = delete;

  qel::TQELDiskDatabaseData& Data() { return data_; }
  qel::TQELSessionContext& Session() { return session_; }

 private:
  static constexpr int32_t kSessionID = 1;
  qel::TQELDiskDatabaseData data_;
  // Declared after data_, so it is built after data_ and destroyed before it. The destructor has
  // already removed it from data_ by then.
  qel::TQELSessionContext session_{kSessionID};
};

// Text of the file (single-byte code page) for the terminal.
std::string Shown(const std::string& text) { return platform::Cp1252ToUtf8(text); }

// qelsql tables FILE: the table names, one a line, in catalogue order.
int Tables(const Arguments& args) {
  const FileOptions options = ParseFileOptions("tables", args, /*creating=*/false);
  OpenedDatabase db(options);
  std::vector<std::string> names;
  db.Data().GetTableNames(names);
  for (const std::string& name : names) std::printf("%s\n", Shown(name).c_str());
  return 0;
}

// A value as SQL would write it: strings quoted, quotes doubled.
std::string ValueText(const qel::TQELVariant& value) {
  if (value.IsNull()) return "NULL";
  std::string text;
  try {
    // A value that cannot be turned into text is shown as "?" rather than ending the listing.
    text = value.AsString();
  } catch (const std::exception&) {
    return "?";
  }
  // Numbers, dates and other non-string, non-BLOB types are printed bare. Strings and BLOBs are
  // quoted with each quote doubled: O'Brien becomes 'O''Brien'. Conversion to UTF-8 happens after
  // quoting.
  if (!qel::IsStringBaseType(value.DataType()) && !qel::IsBlobBaseType(value.DataType())) {
    return Shown(text);
  }
  std::string quoted = "'";
  for (char c : text) {
    quoted += c;
    if (c == '\'') quoted += c;
  }
  return Shown(quoted + "'");
}

std::string ColumnList(const std::vector<qel::TQELConstraintRef>& columns) {
  std::string text = "(";
  // Two columns a and b give "(a, b)".
  for (size_t i = 0; i < columns.size(); ++i) text += (i ? ", " : "") + Shown(columns[i].name);
  return text + ")";
}

void PrintSchema(qel::TQELDiskTableData& table) {
  const qel::TQELFieldDefs& fields = table.FieldDefs();
  const qel::TQELConstraintDefs& constraints = table.ConstraintManager().ConstraintDefs();
  std::printf("TABLE %s\n", Shown(table.TableName()).c_str());
  for (int32_t f = 0; f < fields.Count(); ++f) {
    const qel::TQELFieldDef& def = fields.Field(f);
    std::string line = "  FIELD " + Shown(def.Name()) + " " +
                       std::string(qel::AdvancedTypeName(def.AdvancedType()));
    if (qel::IsSizedType(def.AdvancedType())) line += "(" + std::to_string(def.Size()) + ")";
    // NOT NULL is found by scanning the table's constraints for a NOT NULL whose target matches
    // the field by SameIdentifier. The same constraint is also printed again under CONSTRAINT
    // below.
    for (int32_t c = 0; c < constraints.Count(); ++c) {
      const qel::TQELConstraintDef& con = constraints.Constraint(c);
      if (con.Kind() == qel::kConstraintNotNull &&
          platform::SameIdentifier(con.Target().name, def.Name())) {
        line += " NOT NULL";
        break;
      }
    }
    if (qel::IsAutoIncType(def.AdvancedType())) {
      line += " INITIAL " + std::to_string(def.InitialValue()) + " INCREMENT " +
              std::to_string(def.Increment());
      // MIN is printed only when it is not 0, and MAX only when it is not the int64 maximum. Those
      // two values are treated as unset.
      if (def.MinValue() != 0) line += " MIN " + std::to_string(def.MinValue());
      if (def.MaxValue() != std::numeric_limits<int64_t>::max()) {
        line += " MAX " + std::to_string(def.MaxValue());
      }
      if (def.Cycle()) line += " CYCLE";
    }
    if (!def.DefaultValue().IsNull()) line += " DEFAULT " + ValueText(def.DefaultValue());
    // The algorithm and mode are printed as numbers, not names.
    if (def.IsBlob() && def.BlobCompressionAlgorithm() != 0) {
      line += " COMPRESSION " + std::to_string(def.BlobCompressionAlgorithm()) + " " +
              std::to_string(def.BlobCompressionMode());
    }
    std::printf("%s\n", line.c_str());
  }
  const qel::TQELIndexDefs& indexes = table.IndexManager().IndexDefs();
  for (int32_t i = 0; i < indexes.Count(); ++i) {
    const qel::TQELIndexDef& def = indexes.GetIndexDef(i);
    // Temporary indexes are skipped.
    if (def.Temporary()) continue;
    std::string line = "  INDEX " + Shown(def.Name()) + " (";
    for (int32_t c = 0; c < def.ColumnCount(); ++c) {
      const qel::TQELIndexColumn& column = def.Column(c);
      line += (c ? ", " : "") + Shown(column.name);
      if (column.descending) line += " DESC";
      if (column.case_insensitive) line += " NOCASE";
      line += " SIZE " + std::to_string(column.max_indexed_size);
    }
    line += ")";
    if (def.Primary()) line += " PRIMARY";
    if (def.Unique()) line += " UNIQUE";
    std::printf("%s\n", line.c_str());
  }
  for (int32_t c = 0; c < constraints.Count(); ++c) {
    const qel::TQELConstraintDef& con = constraints.Constraint(c);
    std::string line = "  CONSTRAINT " + Shown(con.Name()) + " ";
    switch (con.Kind()) {
      case qel::kConstraintNotNull:
        line += "NOT NULL " + Shown(con.Target().name);
        break;
      case qel::kConstraintCheck: {
        const auto& check = static_cast<const qel::TQELConstraintDefCheck&>(con);
        line += "CHECK " + Shown(con.Target().name);
        if (!check.MinValue().IsNull()) line += " MIN " + ValueText(check.MinValue());
        if (!check.MaxValue().IsNull()) line += " MAX " + ValueText(check.MaxValue());
        break;
      }
      case qel::kConstraintPrimaryKey:
      case qel::kConstraintUnique: {
        const auto& key = static_cast<const qel::TQELConstraintDefUnique&>(con);
        line += con.Kind() == qel::kConstraintPrimaryKey ? "PRIMARY KEY " : "UNIQUE ";
        line += ColumnList(key.Columns()) + " INDEX " + Shown(con.Target().name);
        break;
      }
      // Constraint kinds without a case here are printed as their number, so the listing still
      // shows that a constraint exists.
      default:
        line += "KIND " + std::to_string(con.Kind());
        break;
    }
    std::printf("%s\n", line.c_str());
  }
}

// qelsql schema FILE [TABLE]: the definitions of every table, or of one.
int Schema(const Arguments& args) {
  std::string only;
  Arguments rest;
  bool have_file = false;
  // The first bare argument goes on to ParseFileOptions as the FILE, and the second becomes TABLE.
  // The value after --password-file is passed on with it, so it is never taken for either. For
  // "schema db.qel persons --password-file pw", rest is db.qel, --password-file, pw and only is
  // persons. A third bare argument is left in rest, where ParseFileOptions refuses it.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--password-file" && i + 1 < args.size()) {
      rest.push_back(a);
      rest.push_back(args[++i]);
    } else if (!a.empty() && a[0] != '-' && have_file && only.empty()) {
      only = a;
    } else {
      have_file = have_file || (!a.empty() && a[0] != '-');
      rest.push_back(a);
    }
  }
  const FileOptions options = ParseFileOptions("schema", rest, /*creating=*/false);
  OpenedDatabase db(options);
  std::vector<std::string> names;
  db.Data().GetTableNames(names);
  if (!only.empty()) {
    const auto found = std::find_if(names.begin(), names.end(), [&](const std::string& name) {
      return platform::SameIdentifier(name, only);
    });
    if (found == names.end()) {
      std::fprintf(stderr, "qelsql: no table '%s'\n", only.c_str());
      return kExitFailure;
    }
    // The name is replaced by the catalogue's own spelling, so OpenTableData gets the stored name
    // even when TABLE differs from it in case.
    names = {*found};
  }
  for (size_t n = 0; n < names.size(); ++n) {
    if (n > 0) std::printf("\n");
    auto& table = static_cast<qel::TQELDiskTableData&>(db.Data().OpenTableData(names[n]));
    // A cursor with the session is attached while the definitions are read. It is removed on both
    // the normal and the throwing path.
    qel::TQELCursorState cursor(&db.Session());
    table.AddCursor(&cursor);
    try {
      PrintSchema(table);
    } catch (...) {
      table.RemoveCursor(&cursor);
      throw;
    }
    table.RemoveCursor(&cursor);
  }
  return 0;
}

// qelsql check FILE: "ok" and status 0; one line per problem and status 1.
// Pages in use that hold nothing (leaked by a process that died or a commit
// that failed) are no damage: without other problems they give one warning
// line and status 3; `reclaim` gives them back.
int Check(const Arguments& args) {
  const FileOptions options = ParseFileOptions("check", args, /*creating=*/false);
  OpenedDatabase db(options);
  qel::TQELDatabaseChecker checker(db.Data(), db.Session());
  const std::vector<std::string> problems = checker.Check();
  const std::vector<int32_t>& leaked = checker.LeakedPages();
  if (problems.empty() && leaked.empty()) {
    std::printf("ok\n");
    return 0;
  }
  for (const std::string& problem : problems) std::printf("%s\n", Shown(problem).c_str());
  if (!leaked.empty()) {
    // At most ten page numbers are listed. With 12 leaked pages the line shows the first ten, then
    // ", ...", and the count 12.
    constexpr size_t kListed = 10;
    std::string pages;
    for (size_t i = 0; i < leaked.size() && i < kListed; ++i) {
      pages += (i ? ", " : "") + std::to_string(leaked[i]);
    }
    if (leaked.size() > kListed) pages += ", ...";
    std::printf("warning: %zu leaked page%s (%s): marked used but holding nothing; "
                "`qelsql reclaim` gives them back\n",
                leaked.size(), leaked.size() == 1 ? "" : "s", pages.c_str());
  }
  // Status 3 only when leaked pages are the only finding. qel_damage_run counts only status 1 as
  // damage found.
  return problems.empty() ? kExitLeaked : kExitFailure;
}

// qelsql reclaim FILE: claims the file for this process alone and gives back
// the pages that processes which died left marked used; prints how many.
int Reclaim(const Arguments& args) {
  const FileOptions options = ParseFileOptions("reclaim", args, /*creating=*/false);
  qel::TQELDiskDatabaseData data(options.file, PasswordOf(options));
  qel::TQELSessionContext session(1);
  // Not multi-user: the file is claimed for this process alone. ReclaimLeakedPages gives a
  // negative count when that claim or writing is not possible.
  session.SetMultiUser(false);
  data.AddSession(&session);
  int32_t reclaimed = -1;
  try {
    reclaimed = data.ReclaimLeakedPages();
  } catch (...) {
    data.RemoveSession(&session);
    throw;
  }
  data.RemoveSession(&session);
  if (reclaimed < 0) {
    std::fprintf(stderr,
                 "qelsql: cannot reclaim pages of '%s': another process has it open, or it "
                 "cannot be written\n",
                 options.file.c_str());
    return kExitFailure;
  }
  std::printf("%d page%s given back\n", reclaimed, reclaimed == 1 ? "" : "s");
  return 0;
}

// qelsql sql FILE [--password-file PATH] [--changes] [--multi-user]
// Runs the SQL script read from standard input (sql_script.h).
int Sql(const Arguments& args) {
  qelsql::SqlScriptOptions options;
  std::string password_file;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--password-file" && i + 1 < args.size()) {
      password_file = args[++i];
    } else if (a == "--changes") {
      options.changes = true;
    } else if (a == "--multi-user") {
      options.multi_user = true;
    } else if (!a.empty() && a[0] != '-' && options.file.empty()) {
      options.file = a;
    } else {
      throw UsageError{"sql: unexpected argument '" + a + "'"};
    }
  }
  if (options.file.empty()) throw UsageError{"sql needs a FILE"};
  // Unlike the other commands, sql passes the password text on without a cipher id.
  if (!password_file.empty()) options.password = ReadPasswordFile(password_file);
  // The whole script is read from standard input before anything runs.
  std::string script((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  const int status = qelsql::RunSqlScript(options, script, stdout, stderr);
  // The password copy held in the options is zeroed once the script has run.
  if (!options.password.empty()) explicit_bzero(options.password.data(), options.password.size());
  return status;
}

struct Command {
  std::string_view name;
  std::string_view synopsis;
  int (*run)(const Arguments&);
};

// Declared ahead of the table, which names it. Its definition reads the table through PrintUsage.
int Help(const Arguments&);

// main matches the command name exactly, in this order, and the help lists the commands in the
// same order.
const Command kCommands[] = {
    {"create",
     "FILE [--force] [--page-size N] [--extent-pages N] [--cipher NAME --password-file PATH]\n"
     "             create a database file, encrypted when a password is given (an empty\n"
     "             password is refused); an existing FILE is never replaced (exit 1)\n"
     "             unless --force is given, which replaces it whatever it holds",
     Create},
    {"info", "FILE [--password-file PATH]  print the file's header fields", Info},
    {"pages", "FILE [--password-file PATH]  list every page, its header and whether it is used",
     Pages},
    {"tables", "FILE [--password-file PATH]  list the tables, one name a line, in catalogue order",
     Tables},
    {"schema",
     "FILE [TABLE] [--password-file PATH]  print the definitions of every table (or one):\n"
     "             TABLE name, then indented lines\n"
     "               FIELD name TYPE[(size)] [NOT NULL] [INITIAL n INCREMENT n [MIN n] [MAX n]\n"
     "                 [CYCLE]] [DEFAULT value] [COMPRESSION algorithm mode]\n"
     "               INDEX name (column [DESC] [NOCASE] SIZE n, ...) [PRIMARY] [UNIQUE]\n"
     "               CONSTRAINT name NOT NULL field | CHECK field [MIN v] [MAX v]\n"
     "                 | PRIMARY KEY (columns) INDEX name | UNIQUE (columns) INDEX name\n"
     "             and a blank line between tables",
     Schema},
    {"check",
     "FILE [--password-file PATH]  check pages, free-space map, record pages and indexes;\n"
     "             prints \"ok\" (exit 0), or one line per problem and exits with 1; pages\n"
     "             left in use by a process that died, holding nothing, are no damage: a\n"
     "             \"warning:\" line, and exit 3 when there is nothing else",
     Check},
    {"reclaim",
     "FILE [--password-file PATH]  give back the pages a process that died (or a\n"
     "             failed commit) left in use; needs the file alone (exit 1 while another\n"
     "             process has it open); `sql` without --multi-user does the same first",
     Reclaim},
    {"sql",
     "FILE [--password-file PATH] [--changes] [--multi-user]\n"
     "             run the SQL script read from standard input; result sets print as\n"
     "             CSV (a blank line between them), with --changes other statements\n"
     "             print \"N rows affected\"; the first failure prints the engine's\n"
     "             message on stderr and exits with 1; --multi-user shares the file\n"
     "             with other processes instead of claiming it for this one alone;\n"
     "             a claim gives back pages leaked by processes that died",
     Sql},
    {"--version", "print the engine version", Version},
    {"--help", "print this help", Help},
};

void PrintUsage(std::FILE* out) {
  std::fprintf(out, "usage: qelsql COMMAND [ARGUMENTS]\n\ncommands:\n");
  for (const Command& c : kCommands) {
    // The name is padded to 10 columns after two spaces and followed by one space, so each
    // synopsis starts at column 13. This is why continuation lines in the synopses begin with 13
    // spaces.
    std::fprintf(out, "  %-10.*s %.*s\n", static_cast<int>(c.name.size()), c.name.data(),
                 static_cast<int>(c.synopsis.size()), c.synopsis.data());
  }
}

int Help(const Arguments&) {
  PrintUsage(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return kExitUsage;
  }
  const std::string_view name = argv[1];
  // The program name and the command are dropped, so each command sees only its own arguments.
  const Arguments args(argv + 2, argv + argc);
  for (const Command& c : kCommands) {
    if (c.name != name) continue;
    try {
      return c.run(args);
    } catch (const UsageError& e) {
      std::fprintf(stderr, "qelsql: %s\n", e.message.c_str());
      PrintUsage(stderr);
      return kExitUsage;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return kExitFailure;
    }
  }
  // An unknown command is a usage error (status 2) and prints the usage.
  std::fprintf(stderr, "qelsql: unknown command '%s'\n", argv[1]);
  PrintUsage(stderr);
  return kExitUsage;
}
