/*
 * Tests the file-backed registry through its CRegKey and Reg* calls. The fixture's TempStore gives
 * each test its own store, and each test checks both the API results and the bytes left on disk.
 * The cases cover the JSON layout, names that match without case but keep their spelling, sorted
 * enumeration, deletion and handles to deleted keys, name checks, and nested transactions that
 * write only at the outermost commit. They also cover corrupt or unreachable stores, which fail
 * with a recorded fault and leave the file as it was, how the store path is chosen, and several
 * processes writing at once.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/registry/registry.h"
#include "platform/registry/store.h"
#include "tests/registry/temp_store.h"

namespace {

// Widens the decimal text of k one char to one char16_t, which is correct because std::to_string
// yields only ASCII, e.g. 12 becomes u"12".
std::u16string AsciiKey(int k) {
  std::string text = std::to_string(k);
  return std::u16string(text.begin(), text.end());
}

// The TempStore member gives every test its own store; tests look at it through path(), dir() and
// Contents().
class Store : public ::testing::Test {
 protected:
  TempStore store;
};

// An absent store file reads as a registry with no keys. Opening fails, enumeration ends at once,
// no file is made and no fault is recorded, since a missing file is not an error.
TEST_F(Store, MissingFileIsAnEmptyRegistryAndReadsCreateNothing) {
  CRegKey key;
  EXPECT_EQ(key.Open(HKEY_CLASSES_ROOT, u"CLSID"), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
  std::u16string name;
  EXPECT_EQ(RegEnumKeyEx(HKEY_CLASSES_ROOT, 0, &name), static_cast<LSTATUS>(ERROR_NO_MORE_ITEMS));
  EXPECT_FALSE(std::filesystem::exists(store.path()));
  EXPECT_EQ(RegistryLastFault().hr, S_OK);
}

// Pins the exact serialized form: two-space indentation, a format and version header, one member
// per root, nested "keys" objects, the unnamed value as "default" and named values under "values".
// DWORDs appear as bare numbers and strings as quoted text.
TEST_F(Store, WritesTheDocumentedFileFormat) {
  CRegKey key;
  ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, u"AppID\\{X}"), ERROR_SUCCESS);
  ASSERT_EQ(key.SetStringValue(u"", u"qorvena"), ERROR_SUCCESS);
  ASSERT_EQ(key.SetStringValue(u"AppID", u"{X}"), ERROR_SUCCESS);
  ASSERT_EQ(key.SetDWORDValue(u"Flags", 7), ERROR_SUCCESS);
  EXPECT_EQ(store.Contents(),
            "{\n"
            "  \"format\": \"qorvena-registry\",\n"
            "  \"version\": 1,\n"
            "  \"HKEY_CLASSES_ROOT\": {\n"
            "    \"keys\": {\n"
            "      \"AppID\": {\n"
            "        \"keys\": {\n"
            "          \"{X}\": {\n"
            "            \"default\": \"qorvena\",\n"
            "            \"values\": {\n"
            "              \"AppID\": \"{X}\",\n"
            "              \"Flags\": 7\n"
            "            }\n"
            "          }\n"
            "        }\n"
            "      }\n"
            "    }\n"
            "  }\n"
            "}\n");
}

// Key and value names match whatever their case, but the spelling used when an entry was first
// made is the one kept and enumerated.
TEST_F(Store, NamesCompareWithoutCaseAndKeepTheirCase) {
  CRegKey key;
  DWORD disposition = 0;
  ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, u"CLSID\\{A4836D49-3680-49e8-B8F0-9F6413E4DA13}", &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  ASSERT_EQ(key.SetStringValue(u"ThreadingModel", u"Both"), ERROR_SUCCESS);
  // Reaches the same value as ThreadingModel. It replaces the data, read back below as Apartment,
  // while the enumeration further down still reports the first spelling.
  ASSERT_EQ(key.SetStringValue(u"THREADINGMODEL", u"Apartment"), ERROR_SUCCESS);

  CRegKey again;
  // Both path parts differ in case from the create above, yet the existing key is opened, so the
  // disposition is REG_OPENED_EXISTING_KEY.
  ASSERT_EQ(again.Create(HKEY_CLASSES_ROOT, u"clsid\\{a4836d49-3680-49E8-b8f0-9f6413e4da13}", &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  std::u16string text;
  EXPECT_EQ(again.QueryStringValue(u"threadingmodel", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, u"Apartment");

  std::u16string name;
  ASSERT_EQ(RegEnumKeyEx(HKEY_CLASSES_ROOT, 0, &name), ERROR_SUCCESS);
  EXPECT_EQ(name, u"CLSID");
  CRegKey clsid;
  ASSERT_EQ(clsid.Open(HKEY_CLASSES_ROOT, u"Clsid"), ERROR_SUCCESS);
  ASSERT_EQ(clsid.EnumKey(0, &name), ERROR_SUCCESS);
  EXPECT_EQ(name, u"{A4836D49-3680-49e8-B8F0-9F6413E4DA13}");
  DWORD type = 0;
  ASSERT_EQ(RegEnumValue(again, 0, &name, &type), ERROR_SUCCESS);
  EXPECT_EQ(name, u"ThreadingModel");
  EXPECT_EQ(type, REG_SZ);
  // One subkey under CLSID shows that the two differently cased creates produced a single key.
  EXPECT_EQ(RegSubKeyCount(u"CLSID"), 1u);
}

// Children enumerate sorted with case ignored. Creating b, C, a, B2 gives a, b, B2, C: "B2"
// follows "b", and "C" comes last instead of before the lowercase names as a plain code-unit order
// would place it.
TEST_F(Store, EnumeratesInOrderOfNamesWithoutCase) {
  for (const char16_t* name : {u"b", u"C", u"a", u"B2"}) {
    CRegKey key;
    ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, std::u16string(u"Parent\\") + name), ERROR_SUCCESS);
  }
  CRegKey parent;
  ASSERT_EQ(parent.Open(HKEY_CLASSES_ROOT, u"Parent"), ERROR_SUCCESS);
  std::vector<std::u16string> names;
  std::u16string name;
  // Indices rise until EnumKey stops returning ERROR_SUCCESS, which marks the end of the list.
  for (DWORD i = 0; parent.EnumKey(i, &name) == ERROR_SUCCESS; ++i) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"a", u"b", u"B2", u"C"}));
}

TEST_F(Store, ValuesOfBothKinds) {
  CRegKey key;
  ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, u"K"), ERROR_SUCCESS);
  // 0xFFFFFFFF is the largest DWORD and must survive the trip through the file's number form.
  ASSERT_EQ(key.SetDWORDValue(u"n", 0xFFFFFFFFu), ERROR_SUCCESS);
  // An accented letter and a character outside the BMP, stored in UTF-16 as a surrogate pair,
  // check that non-ASCII text round-trips.
  ASSERT_EQ(key.SetStringValue(u"s", u"text \u00e9\U0001F600"), ERROR_SUCCESS);
  DWORD n = 0;
  std::u16string s;
  EXPECT_EQ(key.QueryDWORDValue(u"n", &n), ERROR_SUCCESS);
  EXPECT_EQ(n, 0xFFFFFFFFu);
  EXPECT_EQ(key.QueryStringValue(u"s", &s), ERROR_SUCCESS);
  EXPECT_EQ(s, u"text \u00e9\U0001F600");
  // Reading a value as the other kind fails with ERROR_INVALID_DATA instead of converting it.
  EXPECT_EQ(key.QueryStringValue(u"n", &s), static_cast<LSTATUS>(ERROR_INVALID_DATA));
  EXPECT_EQ(key.QueryDWORDValue(u"s", &n), static_cast<LSTATUS>(ERROR_INVALID_DATA));
  // The empty name addresses the default value, which this key never received.
  EXPECT_EQ(key.QueryStringValue(u"", &s), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
  // Deleting through a different case succeeds, so the second delete finds nothing.
  EXPECT_EQ(key.DeleteValue(u"S"), ERROR_SUCCESS);
  EXPECT_EQ(key.DeleteValue(u"s"), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
}

// RegDeleteKey removes only a key without subkeys, and RegDeleteTree removes a whole subtree. A
// handle whose key was removed still exists but answers ERROR_KEY_DELETED.
TEST_F(Store, DeletingKeys) {
  CRegKey key;
  ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, u"A\\B\\C"), ERROR_SUCCESS);
  CRegKey b;
  ASSERT_EQ(b.Open(HKEY_CLASSES_ROOT, u"A\\B"), ERROR_SUCCESS);
  // A still holds B, which holds C, so the non-recursive delete is refused.
  EXPECT_EQ(RegDeleteKey(HKEY_CLASSES_ROOT, u"A"), static_cast<LSTATUS>(ERROR_ACCESS_DENIED)) << "has sub-keys";
  EXPECT_EQ(RegDeleteKey(HKEY_CLASSES_ROOT, u"A\\B\\C"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKey(HKEY_CLASSES_ROOT, u"A\\B\\C"), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
  // Recreates C and adds D, so A again has several levels beneath it before RegDeleteTree.
  ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, u"A\\B\\C\\D"), ERROR_SUCCESS);
  // Lowercase "a" removes the key created as "A".
  EXPECT_EQ(RegDeleteTree(HKEY_CLASSES_ROOT, u"a"), ERROR_SUCCESS);
  EXPECT_FALSE(RegKeyExists(u"A"));
  // A handle whose key is gone.
  EXPECT_EQ(b.SetStringValue(u"x", u"y"), static_cast<LSTATUS>(ERROR_KEY_DELETED));
  std::u16string name;
  EXPECT_EQ(b.EnumKey(0, &name), static_cast<LSTATUS>(ERROR_KEY_DELETED));
  // An empty path empties the key itself.
  ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, u"E\\F"), ERROR_SUCCESS);
  CRegKey e;
  ASSERT_EQ(e.Open(HKEY_CLASSES_ROOT, u"E"), ERROR_SUCCESS);
  ASSERT_EQ(e.SetStringValue(u"v", u"1"), ERROR_SUCCESS);
  // e keeps existing afterwards, as the info query on the same handle shows.
  EXPECT_EQ(RegDeleteTree(e, u""), ERROR_SUCCESS);
  // Both counters start at 9, so reading 0 afterwards proves that RegQueryInfoKey wrote them.
  DWORD subKeys = 9, values = 9;
  EXPECT_EQ(RegQueryInfoKey(e, &subKeys, &values), ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 0u);
  EXPECT_EQ(values, 0u);
}

// Paths the store cannot hold are refused with ERROR_INVALID_PARAMETER before anything is created.
TEST_F(Store, BadNamesAreRefused) {
  // 256 code units is rejected, while a 255-unit name is accepted further down, which places the
  // limit at 255.
  const std::u16string tooLong(256, u'k');
  // A lone high surrogate with no low surrogate after it is not valid UTF-16.
  const std::u16string loneSurrogate(1, char16_t(0xD800));
  struct Case {
    std::u16string path;
    const char* why;
  };
  const Case cases[] = {
      {u"\\A", "leading backslash"},
      {u"A\\", "trailing backslash"},
      {u"A\\\\B", "empty name"},
      {tooLong, "256 characters"},
      {u"A\\" + loneSurrogate, "invalid UTF-16"},
  };
  for (const auto& c : cases) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, c.path, &key), static_cast<LSTATUS>(ERROR_INVALID_PARAMETER)) << c.why;
    // A refused create leaves the output handle null.
    EXPECT_EQ(key, nullptr);
  }
  CRegKey ok;
  ASSERT_EQ(ok.Create(HKEY_CLASSES_ROOT, std::u16string(255, u'k')), ERROR_SUCCESS);
  // The same UTF-16 check applies to value names and to string data.
  EXPECT_EQ(ok.SetStringValue(loneSurrogate, u"x"), static_cast<LSTATUS>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(ok.SetStringValue(u"x", loneSurrogate), static_cast<LSTATUS>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(RegCloseKey(nullptr), static_cast<LSTATUS>(ERROR_INVALID_HANDLE));
}

// Inside a transaction the process sees its changes at once, but the file is written only by
// Commit.
TEST_F(Store, TransactionWritesOnceAtCommit) {
  CRegKey seed;
  ASSERT_EQ(seed.Create(HKEY_CLASSES_ROOT, u"Seed"), ERROR_SUCCESS);
  // Snapshot of the file after the seed key, for comparing while the transaction is open.
  const std::string before = store.Contents();
  {
    RegistryTransaction tx;
    // S_OK here. With a corrupt store the same call reports ERROR_BADDB, as the corrupt-store test
    // shows.
    ASSERT_EQ(tx.Status(), S_OK);
    CRegKey key;
    ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, u"InTransaction"), ERROR_SUCCESS);
    EXPECT_TRUE(RegKeyExists(u"InTransaction")) << "the transaction sees its own changes";
    EXPECT_EQ(store.Contents(), before) << "nothing is written before Commit";
    EXPECT_EQ(tx.Commit(), S_OK);
  }
  EXPECT_TRUE(RegKeyExists(u"InTransaction"));
  EXPECT_NE(store.Contents(), before);
}

// Ending the scope without Commit undoes both the added key and the deleted tree, in memory and on
// disk.
TEST_F(Store, TransactionWithoutCommitLeavesTheStoreAsItWas) {
  CRegKey seed;
  ASSERT_EQ(seed.Create(HKEY_CLASSES_ROOT, u"Seed\\Child"), ERROR_SUCCESS);
  const std::string before = store.Contents();
  {
    RegistryTransaction tx;
    CRegKey key;
    ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, u"Added"), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteTree(HKEY_CLASSES_ROOT, u"Seed"), ERROR_SUCCESS);
  }
  EXPECT_EQ(store.Contents(), before);
  EXPECT_TRUE(RegKeyExists(u"Seed\\Child"));
  EXPECT_FALSE(RegKeyExists(u"Added"));
}

// Transactions nest. An inner one that ends without Commit rolls back only its own change, an
// inner Commit folds into the outer one, and only the outer Commit writes the file.
TEST_F(Store, InnerTransactionUndoesOnlyItsOwnChanges) {
  RegistryTransaction outer;
  CRegKey key;
  ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, u"Outer"), ERROR_SUCCESS);
  {
    RegistryTransaction inner;
    ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, u"InnerAbandoned"), ERROR_SUCCESS);
  }
  {
    RegistryTransaction inner;
    ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, u"InnerKept"), ERROR_SUCCESS);
    EXPECT_EQ(inner.Commit(), S_OK);
  }
  // No store file existed before this test, so its absence shows that neither inner transaction
  // wrote.
  EXPECT_TRUE(std::filesystem::exists(store.path()) == false) << "inner commits do not write";
  ASSERT_EQ(outer.Commit(), S_OK);
  EXPECT_TRUE(RegKeyExists(u"Outer"));
  EXPECT_TRUE(RegKeyExists(u"InnerKept"));
  EXPECT_FALSE(RegKeyExists(u"InnerAbandoned"));
}

// A write replaces the store file but keeps its permission bits, and afterwards the folder holds
// only the store and its lock file.
TEST_F(Store, ReplacingKeepsTheModeAndLeavesNoTemporaryFiles) {
  CRegKey key;
  ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, u"A"), ERROR_SUCCESS);
  // Narrows the mode after the first write; the second write must keep 0600.
  ASSERT_EQ(::chmod(store.path().c_str(), 0600), 0);
  ASSERT_EQ(key.SetStringValue(u"v", u"1"), ERROR_SUCCESS);
  struct stat st {};
  ASSERT_EQ(::stat(store.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(store.dir()))
    files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  // Sorted listing. Any temporary file left behind by the replacement would show up as a third
  // entry.
  EXPECT_EQ(files, (std::vector<std::string>{"registry.json", "registry.json.lock"}));
}

// Stores that are not stores: every read and write fails with ERROR_BADDB and a message naming the file, and
// the file is left exactly as it was.
TEST_F(Store, CorruptStoresGiveAClearErrorAndStayUntouched) {
  // Wraps 600 levels of {"keys":{"k": around an empty object and closes them with 600 "}}", giving
  // well-formed JSON nested deeper than the 512 levels named in the expected message.
  std::string deep;
  for (int i = 0; i < 600; ++i) deep += "{\"keys\":{\"k\":";
  deep += "{}";
  for (int i = 0; i < 600; ++i) deep += "}}";
  // A valid header prefix, so each case built on it fails on the HKEY_CLASSES_ROOT contents and
  // not on the header.
  const std::string header = "{\"format\":\"qorvena-registry\",\"version\":1,\"HKEY_CLASSES_ROOT\":";
  struct Case {
    std::string bytes;
    const char* fault;  // part of the message
  };
  // 200000 '[' characters nest arrays too deeply and count as invalid JSON. 4294967296, -1 and 1.5
  // are outside what a DWORD holds. A byte of 0xFF is never valid in UTF-8.
  const Case cases[] = {
      {"", "the file is empty"},
      {"not json", "not valid JSON"},
      {std::string(200000, '['), "not valid JSON"},
      {"[]", "not a registry store"},
      {"{}", "\"format\""},
      {"{\"format\":\"other\",\"version\":1}", "\"format\""},
      {"{\"format\":\"qorvena-registry\",\"version\":2}", "unknown version"},
      {"{\"format\":\"qorvena-registry\",\"version\":1,\"extra\":1}", "unknown member"},
      {header + "[]}", "is not an object"},
      {header + "{\"keys\":{\"A\":{},\"a\":{}}}}", "twice"},
      {header + "{\"keys\":{\"A\\\\B\":{}}}}", "backslash"},
      {header + "{\"keys\":{\"\":{}}}}", "cannot be empty"},
      {header + "{\"default\":[1]}}", "neither text nor a number"},
      {header + "{\"values\":{\"n\":4294967296}}}", "neither text nor a number"},
      {header + "{\"values\":{\"n\":-1}}}", "neither text nor a number"},
      {header + "{\"values\":{\"n\":1.5}}}", "neither text nor a number"},
      {header + "{\"values\":{\"\":\"x\"}}}", "without a name"},
      {header + "{\"color\":1}}", "unknown member"},
      {header + "{\"keys\":{\"x\":\"\xff\xfe\"}}}", "not valid JSON"},
      {header + deep + "}", "deeper than 512"},
  };
  // For each case: write the bytes, then require that Open, Create and starting a transaction all
  // give ERROR_BADDB. The fault message must name the file, say "corrupt" and state the particular
  // problem, and the bytes must stay unchanged.
  for (const auto& c : cases) {
    store.Write(c.bytes);
    // Clearing first makes sure that the fault read below comes from this case's Open and not from
    // the previous iteration.
    RegistryClearFault();
    CRegKey key;
    EXPECT_EQ(key.Open(HKEY_CLASSES_ROOT, u"A"), static_cast<LSTATUS>(ERROR_BADDB)) << c.fault;
    RegistryFault fault = RegistryLastFault();
    EXPECT_EQ(fault.hr, HRESULT_FROM_WIN32(ERROR_BADDB)) << c.fault;
    EXPECT_NE(fault.message.find(store.path()), std::string::npos) << fault.message;
    EXPECT_NE(fault.message.find("corrupt"), std::string::npos) << fault.message;
    EXPECT_NE(fault.message.find(c.fault), std::string::npos) << fault.message;
    EXPECT_EQ(key.Create(HKEY_CLASSES_ROOT, u"B"), static_cast<LSTATUS>(ERROR_BADDB)) << c.fault;
    // Dropped at the end of each iteration without Commit.
    RegistryTransaction tx;
    EXPECT_EQ(tx.Status(), HRESULT_FROM_WIN32(ERROR_BADDB));
    EXPECT_EQ(store.Contents(), c.bytes) << c.fault;
  }
}

// A directory at the store path counts as a corrupt store, with a message saying it is not a
// regular file.
TEST_F(Store, AStoreThatIsAFolderIsRefused) {
  std::filesystem::create_directory(store.path());
  CRegKey key;
  EXPECT_EQ(key.Open(HKEY_CLASSES_ROOT, u"A"), static_cast<LSTATUS>(ERROR_BADDB));
  EXPECT_NE(RegistryLastFault().message.find("not a regular file"), std::string::npos);
}

// Reads report ERROR_PATH_NOT_FOUND when the folder cannot exist. A create must fail with a fault
// naming the path and saying it cannot write, and the blocking file keeps its content.
TEST_F(Store, AnUnwritablePlaceGivesAClearErrorAndWritesNothing) {
  // A regular file where the store's folder should be: no user, not even root, can write there.
  const std::string blocker = store.dir() + "/blocker";
  TempStore::WriteFile(blocker, "x");
  const std::string path = blocker + "/registry.json";
  // The path lies inside a regular file, so its parent directory can never be created.
  RegistrySetStorePath(path);
  CRegKey key;
  EXPECT_EQ(key.Open(HKEY_CLASSES_ROOT, u"A"), static_cast<LSTATUS>(ERROR_PATH_NOT_FOUND));
  // Drops the fault left by the failed Open, so the one checked below belongs to Create.
  RegistryClearFault();
  LSTATUS s = key.Create(HKEY_CLASSES_ROOT, u"A");
  EXPECT_NE(s, ERROR_SUCCESS);
  RegistryFault fault = RegistryLastFault();
  EXPECT_TRUE(FAILED(fault.hr));
  EXPECT_NE(fault.message.find(path), std::string::npos) << fault.message;
  EXPECT_NE(fault.message.find("cannot write"), std::string::npos) << fault.message;
  EXPECT_EQ(TempStore::ReadFile(blocker), "x");
}

// Path order: an explicit RegistrySetStorePath wins over QORVENA_REGISTRY, which wins over
// HOME/.qorvena/registry.json. An empty explicit path counts as none.
TEST_F(Store, WhereTheStoreLives) {
  RegistrySetStorePath("");
  ::setenv("QORVENA_REGISTRY", "/somewhere/env.json", 1);
  EXPECT_EQ(RegistryStorePath(), "/somewhere/env.json");
  ::unsetenv("QORVENA_REGISTRY");
  // HOME is saved here and restored at the end, so later tests see the original environment.
  const char* home = std::getenv("HOME");
  std::string savedHome = home ? home : "";
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(RegistryStorePath(), "/home/someone/.qorvena/registry.json");
  ::setenv("QORVENA_REGISTRY", "/somewhere/env.json", 1);
  // Both the variable and an explicit path are set now, and the explicit one is returned.
  RegistrySetStorePath("/explicit/store.json");
  EXPECT_EQ(RegistryStorePath(), "/explicit/store.json");
  ::unsetenv("QORVENA_REGISTRY");
  if (home) ::setenv("HOME", savedHome.c_str(), 1);
  else ::unsetenv("HOME");
}

// Several processes changing the store at the same time lose nothing.
TEST_F(Store, ConcurrentProcessesLoseNoChange) {
  // Four forked children each create 25 keys under their own parent, P0 to P3. A process that
  // wrote the file from an outdated copy would leave some parent with fewer than 25 subkeys.
  constexpr int kProcesses = 4;
  constexpr int kKeysEach = 25;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // Child branch. It counts failed creates and leaves through _exit, which skips the atexit
    // handlers and static destructors copied from the parent.
    if (pid == 0) {
      int failures = 0;
      for (int k = 0; k < kKeysEach; ++k) {
        CRegKey key;
        // Builds names such as P0\K0 up to P3\K24; u'0' + p gives the digit for p from 0 to 3.
        std::u16string name = u"P" + std::u16string(1, char16_t(u'0' + p)) + u"\\K" + AsciiKey(k);
        if (key.Create(HKEY_CLASSES_ROOT, name) != ERROR_SUCCESS) ++failures;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  // Each child must exit normally with status 0, which means all 25 of its creates succeeded.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // The parent counts each process's keys in the final store.
  for (int p = 0; p < kProcesses; ++p)
    EXPECT_EQ(RegSubKeyCount(u"P" + std::u16string(1, char16_t(u'0' + p))), static_cast<DWORD>(kKeysEach));
}

}  // namespace
