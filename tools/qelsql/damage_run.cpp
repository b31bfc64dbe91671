// qel_damage_run: damages copies of a realistic database in many ways and
// runs the shell over each copy, to show that damage is always reported and
// never read as if the file were whole.
//
// Usage: qel_damage_run QELSQL WORK_DIR [--copies N] [--seed S]
//                       [--timeout SECONDS] [--plain-only | --encrypted-only] [--verbose]
//
// It builds two databases with the shell (plain and encrypted): a few
// tables with indexes, memo and binary BLOB columns (some compressed, small
// and large values) and a few thousand rows, and records what `check`,
// `tables`, `schema` and a set of SELECTs give on them. Then, copy by copy
// (alternating the two), it applies one damage: random byte flips, a zeroed
// run, a truncation, two pages swapped, or one page copied over another,
// and runs the same commands on the copy, each under a timeout. It counts:
//   - crashes: a command ended by a signal, or with a status other than
//     0, 1 (an engine error), 2 and 3 (check: only leaked pages);
//   - hangs: a command still running at its timeout (then killed);
//   - wrong results: a SELECT that succeeded with output different from
//     the original's (counted apart when `check` said nothing about the
//     table it read, which is a miss of the check).
// It prints the figures and exits 1 when there was a crash, a hang or a
// wrong result. A short run is a test; the long one is run by hand.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int64_t kFileHeaderSize = 380;
constexpr int64_t kPageSize = 4096;

struct Options {
  std::string qelsql;
  fs::path work;
  int copies = 2000;
  uint64_t seed = 1;
  int timeout_seconds = 20;
  bool plain = true;
  bool encrypted = true;
  bool verbose = false;
};

struct RunResult {
  enum Kind { kExited, kSignalled, kTimedOut } kind = kExited;
  int status = 0;  // exit status or signal number
  std::string out;
  std::string err;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Runs a command with stdin from a file (or /dev/null), its output in
// files, under a deadline.
RunResult Run(const std::vector<std::string>& argv, const fs::path& input, const fs::path& dir,
              int timeout_seconds) {
  const fs::path out_path = dir / "run.out";
  const fs::path err_path = dir / "run.err";
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int in = open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  RunResult result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      result.kind = RunResult::kTimedOut;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (result.kind != RunResult::kTimedOut) {
    if (WIFSIGNALED(status)) {
      result.kind = RunResult::kSignalled;
      result.status = WTERMSIG(status);
    } else {
      result.status = WEXITSTATUS(status);
    }
  }
  result.out = ReadFile(out_path);
  result.err = ReadFile(err_path);
  return result;
}

// ------------------------------------------------------------ the database

// Printable bytes of a given length that differ from row to row; base64
// text, so that MIMETOBIN turns it into binary of 3/4 of the length.
std::string Base64Text(std::mt19937_64& random, size_t length) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text(length - length % 4, 'A');
  for (char& c : text) c = kAlphabet[random() % 64];
  return text;
}

std::string MemoText(std::mt19937_64& random, int row, size_t length) {
  static const char* kWords[] = {"patient", "measure", "target",  "recall", "visit",
                                 "plan",    "billing", "diabetes", "blood",  "pressure"};
  std::string text = "note " + std::to_string(row) + ":";
  while (text.size() < length) {
    text += ' ';
    text += kWords[random() % 10];
  }
  return text;
}

struct TableQueries {
  std::string table;
  std::vector<std::string> selects;
};

// The statements that fill the database, and the SELECTs run on it.
std::string BuildScript(std::vector<TableQueries>& queries) {
  std::mt19937_64 random(42);
  std::ostringstream sql;
  sql << "CREATE TABLE persons (id INTEGER NOT NULL, name VARCHAR(40), born DATE, "
         "note MEMO BLOBCOMPRESSIONALGORITHM ZLIB BLOBCOMPRESSIONMODE 6, PRIMARY KEY (id));\n"
         "CREATE INDEX persons_name ON persons (name);\n"
         "CREATE TABLE visits (id INTEGER NOT NULL, person INTEGER, weight FLOAT, "
         "code VARCHAR(10), scan BLOB, letter MEMO BLOBCOMPRESSIONALGORITHM BZIP "
         "BLOBCOMPRESSIONMODE 3 BLOBBLOCKSIZE 4096, PRIMARY KEY (id));\n"
         "CREATE INDEX visits_person ON visits (person);\n"
         "CREATE TABLE codes (code VARCHAR(10) NOT NULL, title VARCHAR(60), "
         "PRIMARY KEY (code));\n";
  const int kPersons = 1200;
  const int kVisits = 2400;
  const int kCodes = 150;
  for (int i = 0; i < kPersons; ++i) {
    if (i % 100 == 0) sql << (i == 0 ? "" : ";\n") << "INSERT INTO persons VALUES ";
    else sql << ", ";
    sql << "(" << i << ", 'person " << (i * 7919) % kPersons << "', '" << 1930 + i % 70 << "-"
        << (i % 12 < 9 ? "0" : "") << 1 + i % 12 << "-1" << i % 9 << "', ";
    if (i % 3 == 0) {
      sql << "NULL)";
    } else {
      // Mostly short notes; every 40th one runs over several pages.
      sql << "'" << MemoText(random, i, i % 40 == 1 ? 9000 : 20 + i % 300) << "')";
    }
  }
  sql << ";\n";
  for (int i = 0; i < kVisits; ++i) {
    if (i % 100 == 0) sql << (i == 0 ? "" : ";\n") << "INSERT INTO visits VALUES ";
    else sql << ", ";
    sql << "(" << i << ", " << (i * 31) % kPersons << ", " << 50 + i % 60 << "." << i % 10
        << ", 'C" << i % kCodes << "', ";
    if (i % 5 == 0) {
      // Small binary values, and a few large ones.
      sql << "MIMETOBIN('" << Base64Text(random, i % 50 == 0 ? 12000 : 40 + i % 200) << "'), ";
    } else {
      sql << "NULL, ";
    }
    if (i % 7 == 0) {
      sql << "'" << MemoText(random, i, i % 70 == 0 ? 15000 : 30 + i % 100) << "')";
    } else {
      sql << "NULL)";
    }
  }
  sql << ";\n";
  for (int i = 0; i < kCodes; ++i) {
    sql << (i % 50 == 0 ? (i == 0 ? "INSERT INTO codes VALUES " : ";\nINSERT INTO codes VALUES ")
                        : ", ")
        << "('C" << i << "', 'code title " << i << "')";
  }
  sql << ";\n";
  queries = {
      {"persons",
       {"SELECT * FROM persons", "SELECT id, name FROM persons ORDER BY id",
        "SELECT COUNT(*) AS n FROM persons", "SELECT * FROM persons WHERE name = 'person 17'",
        "SELECT * FROM persons WHERE id = 601"}},
      {"visits",
       {"SELECT * FROM visits", "SELECT id, person, code FROM visits ORDER BY person, id",
        "SELECT COUNT(*) AS n FROM visits", "SELECT * FROM visits WHERE person = 62",
        "SELECT * FROM visits WHERE id = 1500"}},
      {"codes",
       {"SELECT * FROM codes", "SELECT * FROM codes WHERE code = 'C77'",
        "SELECT COUNT(*) AS n FROM codes"}},
  };
  return sql.str();
}

// ------------------------------------------------------------ one variant

struct Variant {
  std::string name;
  fs::path dir;
  fs::path original;
  std::vector<std::string> password;  // the shell's password options
  std::map<std::string, std::string> expected;  // command text -> output
};

struct Figures {
  int copies = 0;
  int flagged = 0;          // check reported a problem
  int crashes = 0;
  int hangs = 0;
  int wrong = 0;            // wrong rows where check flagged the table
  int missed = 0;           // wrong rows where check said nothing of it
  int selects = 0;
  int selects_failed = 0;
  std::map<std::string, int> by_kind;
};

std::vector<std::string> Command(const Options& options, const Variant& variant,
                                 const std::string& verb, const fs::path& file) {
  std::vector<std::string> argv{options.qelsql, verb, file.string()};
  argv.insert(argv.end(), variant.password.begin(), variant.password.end());
  return argv;
}

void MustSucceed(const RunResult& r, const std::string& what) {
  if (r.kind != RunResult::kExited || r.status != 0) {
    throw std::runtime_error(what + " failed: " + r.err);
  }
}

Variant MakeVariant(const Options& options, const std::string& name, bool encrypted,
                    const std::string& script, const std::vector<TableQueries>& queries) {
  Variant v;
  v.name = name;
  v.dir = options.work / name;
  fs::create_directories(v.dir);
  v.original = v.dir / "original.qel";
  fs::remove(v.original);
  std::vector<std::string> create{options.qelsql, "create", v.original.string()};
  if (encrypted) {
    WriteFile(v.dir / "pw", "damage run\n");
    v.password = {"--password-file", (v.dir / "pw").string()};
    create.insert(create.end(), {"--cipher", "Rijndael_128"});
    create.insert(create.end(), v.password.begin(), v.password.end());
  }
  MustSucceed(Run(create, {}, v.dir, 60), "create " + name);
  WriteFile(v.dir / "fill.sql", script);
  MustSucceed(Run(Command(options, v, "sql", v.original), v.dir / "fill.sql", v.dir, 600),
              "fill " + name);
  for (const char* verb : {"check", "tables", "schema"}) {
    const RunResult r = Run(Command(options, v, verb, v.original), {}, v.dir, 120);
    MustSucceed(r, std::string(verb) + " of " + name);
    v.expected[verb] = r.out;
  }
  for (const TableQueries& table : queries) {
    for (const std::string& select : table.selects) {
      WriteFile(v.dir / "query.sql", select);
      const RunResult r = Run(Command(options, v, "sql", v.original), v.dir / "query.sql", v.dir,
                              120);
      MustSucceed(r, select + " on " + name);
      v.expected[select] = r.out;
    }
  }
  return v;
}

// ------------------------------------------------------------ damage

std::string Damage(std::string& bytes, std::mt19937_64& random) {
  const int64_t size = static_cast<int64_t>(bytes.size());
  const int64_t pages = (size - kFileHeaderSize) / kPageSize;
  auto any_offset = [&] { return static_cast<int64_t>(random() % static_cast<uint64_t>(size)); };
  auto any_page = [&] { return static_cast<int64_t>(random() % static_cast<uint64_t>(pages)); };
  switch (random() % 6) {
    case 0: {
      const int flips = 1 + static_cast<int>(random() % 8);
      for (int i = 0; i < flips; ++i) {
        bytes[static_cast<size_t>(any_offset())] ^= static_cast<char>(1 + random() % 255);
      }
      return "byte flips";
    }
    case 1: {
      // One byte of one page, often in its header, where a flip changes
      // what the page says it is.
      const int64_t page = any_page();
      const int64_t at = random() % 2 == 0 ? static_cast<int64_t>(random() % 40)
                                           : static_cast<int64_t>(random() % kPageSize);
      bytes[static_cast<size_t>(kFileHeaderSize + page * kPageSize + at)] ^=
          static_cast<char>(1 << (random() % 8));
      return "page byte flip";
    }
    case 2: {
      const int64_t at = any_offset();
      const int64_t length = std::min<int64_t>(1 + random() % 4096, size - at);
      std::memset(bytes.data() + at, 0, static_cast<size_t>(length));
      return "zeroed run";
    }
    case 3: {
      const int64_t keep = random() % 2 == 0
                               ? kFileHeaderSize + any_page() * kPageSize
                               : any_offset();
      bytes.resize(static_cast<size_t>(keep));
      return "truncation";
    }
    case 4: {
      const int64_t a = any_page();
      const int64_t b = any_page();
      std::string page_a = bytes.substr(static_cast<size_t>(kFileHeaderSize + a * kPageSize),
                                        kPageSize);
      std::memmove(bytes.data() + kFileHeaderSize + a * kPageSize,
                   bytes.data() + kFileHeaderSize + b * kPageSize, kPageSize);
      std::memcpy(bytes.data() + kFileHeaderSize + b * kPageSize, page_a.data(), kPageSize);
      return "swapped pages";
    }
    default: {
      const int64_t a = any_page();
      const int64_t b = any_page();
      std::memmove(bytes.data() + kFileHeaderSize + b * kPageSize,
                   bytes.data() + kFileHeaderSize + a * kPageSize, kPageSize);
      return "duplicated page";
    }
  }
}

// 0 done, 1 an engine error, 2 bad usage, 3 a check that found only pages
// left in use by a process that died; anything else is a crash.
bool Bad(const RunResult& r) {
  return r.kind != RunResult::kExited || r.status < 0 || r.status > 3;
}

void RunCopy(const Options& options, const Variant& variant,
             const std::vector<TableQueries>& queries, const std::string& original_bytes,
             std::mt19937_64& random, int copy_no, Figures& figures) {
  std::string bytes = original_bytes;
  const std::string kind = Damage(bytes, random);
  const fs::path copy = variant.dir / "copy.qel";
  fs::remove(variant.dir / "copy.qel-journal");
  WriteFile(copy, bytes);
  ++figures.copies;
  ++figures.by_kind[kind];
  auto report = [&](const std::string& what, const std::string& command, const RunResult& r) {
    std::cout << variant.name << " copy " << copy_no << " (" << kind << "): " << what << " in `"
              << command << "`";
    if (r.kind == RunResult::kSignalled) std::cout << " (signal " << r.status << ")";
    if (r.kind == RunResult::kExited) std::cout << " (exit " << r.status << ")";
    std::cout << "\n";
    if (options.verbose) std::cout << r.err << "\n";
    std::cout.flush();
  };
  auto account = [&](const std::string& command, const RunResult& r) {
    if (r.kind == RunResult::kTimedOut) {
      ++figures.hangs;
      report("hang", command, r);
    } else if (Bad(r)) {
      ++figures.crashes;
      report("crash", command, r);
    }
  };
  const RunResult check = Run(Command(options, variant, "check", copy), {}, variant.dir,
                              options.timeout_seconds);
  account("check", check);
  // Status 3 is a warning (leaked pages only), not damage.
  const bool flagged = check.kind == RunResult::kExited && check.status == 1;
  if (flagged) ++figures.flagged;
  for (const char* verb : {"tables", "schema"}) {
    account(verb, Run(Command(options, variant, verb, copy), {}, variant.dir,
                      options.timeout_seconds));
  }
  // What check said about a table: any line naming it, or a failure that
  // left no report at all.
  auto check_named = [&](const std::string& table) {
    if (!flagged) return false;
    if (check.out.find("table " + table) != std::string::npos) return true;
    return check.out.find("table ") == std::string::npos;
  };
  for (const TableQueries& table : queries) {
    for (const std::string& select : table.selects) {
      WriteFile(variant.dir / "query.sql", select);
      // The copy is read again by every statement: a statement that wrote
      // (a repair at open) must not hide the damage from the next.
      WriteFile(copy, bytes);
      fs::remove(variant.dir / "copy.qel-journal");
      const RunResult r = Run(Command(options, variant, "sql", copy), variant.dir / "query.sql",
                              variant.dir, options.timeout_seconds);
      ++figures.selects;
      account(select, r);
      if (r.kind != RunResult::kExited || r.status != 0) {
        ++figures.selects_failed;
        continue;
      }
      if (r.out == variant.expected.at(select)) continue;
      if (check_named(table.table)) {
        ++figures.wrong;
        report("wrong rows although check reported the table", select, r);
      } else {
        ++figures.missed;
        report(flagged ? "wrong rows, check reported other problems" : "wrong rows, check ok",
               select, r);
      }
    }
  }
  if (options.verbose && flagged) std::cout << check.out;
}

int Usage() {
  std::cerr << "usage: qel_damage_run QELSQL WORK_DIR [--copies N] [--seed S] [--timeout SECONDS]"
               " [--plain-only | --encrypted-only] [--verbose]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  Options options;
  options.qelsql = fs::absolute(argv[1]).string();
  options.work = fs::absolute(argv[2]);
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--copies" && has_value) {
      options.copies = std::stoi(argv[++i]);
    } else if (a == "--seed" && has_value) {
      options.seed = std::stoull(argv[++i]);
    } else if (a == "--timeout" && has_value) {
      options.timeout_seconds = std::stoi(argv[++i]);
    } else if (a == "--plain-only") {
      options.encrypted = false;
    } else if (a == "--encrypted-only") {
      options.plain = false;
    } else if (a == "--verbose") {
      options.verbose = true;
    } else {
      return Usage();
    }
  }
  try {
    fs::create_directories(options.work);
    std::vector<TableQueries> queries;
    const std::string script = BuildScript(queries);
    std::vector<Variant> variants;
    if (options.plain) variants.push_back(MakeVariant(options, "plain", false, script, queries));
    if (options.encrypted) {
      variants.push_back(MakeVariant(options, "encrypted", true, script, queries));
    }
    std::vector<std::string> originals;
    for (const Variant& v : variants) originals.push_back(ReadFile(v.original));
    std::mt19937_64 random(options.seed);
    std::map<std::string, Figures> figures;
    for (int copy = 0; copy < options.copies; ++copy) {
      const size_t which = static_cast<size_t>(copy) % variants.size();
      RunCopy(options, variants[which], queries, originals[which], random, copy,
              figures[variants[which].name]);
    }
    Figures total;
    for (const auto& [name, f] : figures) {
      std::cout << name << ": copies " << f.copies << ", check flagged " << f.flagged
                << ", crashes " << f.crashes << ", hangs " << f.hangs
                << ", wrong results where check reported the table " << f.wrong
                << ", wrong results check missed " << f.missed << ", SELECTs " << f.selects
                << " (failed " << f.selects_failed << ")\n  damage:";
      for (const auto& [kind, n] : f.by_kind) std::cout << " " << kind << " " << n << ";";
      std::cout << "\n";
      total.crashes += f.crashes;
      total.hangs += f.hangs;
      total.wrong += f.wrong;
      total.missed += f.missed;
    }
    return total.crashes + total.hangs + total.wrong + total.missed == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "qel_damage_run: " << e.what() << "\n";
    return 2;
  }
}
