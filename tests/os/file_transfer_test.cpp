/*
 * Exercises copying, moving and deleting through TransferItems and DeleteItems, and the name and
 * folder containment checks, on small trees built in temporary folders. Each case builds a Tree,
 * runs one operation, then checks the TransferResult fields (error, failedPath, filesDone,
 * skipped, created, cancelled) and reads the files back. TransferCallbacks steer the run:
 * askReplace answers name conflicts in the order they come, and a progress callback returning
 * false cancels in the middle of a file. A file named ".lumorex-…" left in a folder counts as a
 * trace of an interrupted copy, and none may remain.
 */
#include "os/file_transfer.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "os/paths.h"
#include "support/test_support.h"

namespace lmx {
namespace {

using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

std::string ReadText(const std::string& path) {
  const std::vector<uint8_t> b = ReadFileBytes(path);
  return std::string(b.begin(), b.end());
}
void WriteText(const std::string& path, const std::string& text) {
  // ASSERT only returns from this helper, so a failed write is reported while the calling test
  // goes on.
  ASSERT_TRUE(WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()))) << path;
}
bool Exists(const std::string& path) {
  struct stat st {};
  // lstat looks at a symbolic link itself, so a removed link reads as gone even when its target
  // still exists.
  return ::lstat(path.c_str(), &st) == 0;
}
// Leftover temporary files of an interrupted copy.
int TemporaryFilesIn(const std::string& folder) {
  // grep -q succeeds when any entry, hidden ones included through -A, begins with ".lumorex-"; the
  // result is 0 or 1, not a real count.
  return test::RunCommand("ls -A '" + folder + "' | grep -q '^\\.lumorex-'") == 0 ? 1 : 0;
}

// A tree: a.txt, b.txt, sub/c.txt, sub/deep/d.txt.
struct Tree {
  // Declared first, so the folder exists before src and dst are derived from it.
  TempDir dir;
  std::string src, dst;
  Tree() {
    src = dir.file("src");
    dst = dir.file("dst");
    ::mkdir(src.c_str(), 0755);
    ::mkdir(dst.c_str(), 0755);
    ::mkdir((src + "/sub").c_str(), 0755);
    ::mkdir((src + "/sub/deep").c_str(), 0755);
    WriteText(src + "/a.txt", "alpha");
    WriteText(src + "/b.txt", "bravo");
    WriteText(src + "/sub/c.txt", "charlie");
    // 200000 bytes make the copy run in several blocks, and the cancel cases rely on bytesDone
    // passing 70000 inside this file.
    WriteText(src + "/sub/deep/d.txt", std::string(200000, 'd'));  // several blocks
  }
};

TEST(FileTransfer, TypedNamesAndFolderContainment) {
  // Empty names, the dot entries and anything holding a slash are refused.
  for (const char* bad : {"", ".", "..", "a/b", "/x", "../up"}) EXPECT_FALSE(IsValidTypedName(bad)) << bad;
  EXPECT_FALSE(IsValidTypedName(std::string("a\0b", 3)));
  // Leading dots are allowed as long as the whole name is not "." or "..".
  for (const char* good : {"a", "..a", "name.jpg", "a b", "...", ".hidden"}) EXPECT_TRUE(IsValidTypedName(good)) << good;

  Tree t;
  EXPECT_TRUE(IsSameOrInside(t.src, t.src));
  EXPECT_TRUE(IsSameOrInside(t.src, t.src + "/sub/deep"));
  // Paths are compared after resolving "..", so sub/../sub counts as inside.
  EXPECT_TRUE(IsSameOrInside(t.src, t.src + "/sub/../sub"));
  EXPECT_FALSE(IsSameOrInside(t.src + "/sub", t.src));
  // A sibling whose name begins with the folder's name is not inside it.
  ::mkdir((t.src + "2").c_str(), 0755);
  // ".../src2" begins with the text ".../src" but is a sibling, so a plain prefix check would be
  // wrong here.
  EXPECT_FALSE(IsSameOrInside(t.src, t.src + "2"));
  // Through a symbolic link.
  ASSERT_EQ(::symlink((t.src + "/sub").c_str(), t.dir.file("link").c_str()), 0);
  // The link resolves to src/sub and so counts as inside src.
  EXPECT_TRUE(IsSameOrInside(t.src, t.dir.file("link")));
  // The target need not exist yet to be compared.
  EXPECT_TRUE(SameFileSystem(t.src, t.dst + "/not-yet"));
}

TEST(FileTransfer, CopyAndMoveTreesWithinOneFileSystem) {
  Tree t;
  TransferResult r = TransferItems({t.src + "/a.txt", t.src + "/sub"}, t.dst, false, {});
  EXPECT_EQ(r.error, 0) << r.failedPath;
  // filesDone counts files, not listed items: a.txt, c.txt and d.txt make 3.
  EXPECT_EQ(r.filesDone, 3);
  // created holds only the listed top-level items, in the order given.
  EXPECT_EQ(r.created, (std::vector<std::string>{t.dst + "/a.txt", t.dst + "/sub"}));
  EXPECT_EQ(ReadText(t.dst + "/a.txt"), "alpha");
  EXPECT_EQ(ReadText(t.dst + "/sub/deep/d.txt"), std::string(200000, 'd'));
  EXPECT_TRUE(Exists(t.src + "/sub/deep/d.txt"));  // a copy leaves the sources

  const std::string other = t.dir.file("other");
  ::mkdir(other.c_str(), 0755);
  // A move within one file system must leave no temporary files behind.
  r = TransferItems({t.src + "/b.txt", t.src + "/sub"}, other, true, {});
  EXPECT_EQ(r.error, 0) << r.failedPath;
  EXPECT_FALSE(Exists(t.src + "/b.txt"));
  EXPECT_FALSE(Exists(t.src + "/sub"));
  EXPECT_EQ(ReadText(other + "/b.txt"), "bravo");
  EXPECT_EQ(ReadText(other + "/sub/c.txt"), "charlie");
  EXPECT_EQ(TemporaryFilesIn(other), 0);
}

TEST(FileTransfer, FolderIntoItselfIsRefusedBeforeAnythingHappens) {
  Tree t;
  for (bool move : {false, true}) {
    for (const std::string& target : {t.src + "/sub", t.src + "/sub/deep"}) {
      // a.txt is listed before the bad folder yet stays untouched and filesDone stays 0, so the
      // check runs before anything is transferred; failedPath names the folder.
      const TransferResult r = TransferItems({t.src + "/a.txt", t.src + "/sub"}, target, move, {});
      EXPECT_EQ(r.error, EINVAL) << target;
      EXPECT_EQ(r.failedPath, t.src + "/sub");
      EXPECT_EQ(r.filesDone, 0);
      EXPECT_TRUE(Exists(t.src + "/a.txt"));
    }
  }
  // Onto itself: the item is left alone.
  const TransferResult same = TransferItems({t.src + "/a.txt"}, t.src, false, {});
  EXPECT_EQ(same.error, 0);
  EXPECT_EQ(same.skipped, 1);
  EXPECT_EQ(ReadText(t.src + "/a.txt"), "alpha");
}

TEST(FileTransfer, ConflictsAreAskedAndAnswersHonoured) {
  struct Case {
    std::vector<ConflictAnswer> answers;  // in the order the questions come
    bool move;
    std::string a, b;                     // the contents of dst/a.txt and dst/b.txt afterwards
    bool cancelled;
    int asked;
  };
  // Case 1 answers Replace for a.txt and Skip for b.txt, so a becomes "alpha", b keeps "old-b" and
  // two questions are asked; ReplaceAll and SkipAll each answer both conflicts with one question,
  // and Cancel stops after the first.
  const Case cases[] = {
      {{ConflictAnswer::Replace, ConflictAnswer::Skip}, false, "alpha", "old-b", false, 2},
      {{ConflictAnswer::ReplaceAll}, false, "alpha", "bravo", false, 1},
      {{ConflictAnswer::SkipAll}, true, "old-a", "old-b", false, 1},
      {{ConflictAnswer::Cancel}, true, "old-a", "old-b", true, 1},
      {{ConflictAnswer::Replace, ConflictAnswer::Replace}, true, "alpha", "bravo", false, 2},
  };
  for (const Case& c : cases) {
    Tree t;
    WriteText(t.dst + "/a.txt", "old-a");
    WriteText(t.dst + "/b.txt", "old-b");
    int asked = 0;
    TransferCallbacks cb;
    cb.askReplace = [&](const std::string& source, const std::string& target) {
      EXPECT_EQ(BaseNameOf(source), BaseNameOf(target));
      // at throws if more questions come than the case has answers, which fails the test.
      return c.answers.at(static_cast<size_t>(asked++));
    };
    const TransferResult r = TransferItems({t.src + "/a.txt", t.src + "/b.txt"}, t.dst, c.move, cb);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.cancelled, c.cancelled);
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(ReadText(t.dst + "/a.txt"), c.a);
    EXPECT_EQ(ReadText(t.dst + "/b.txt"), c.b);
    // A move removes exactly the sources that arrived; no file is lost.
    if (c.move) {
      // A source remains exactly when its target kept the old contents.
      EXPECT_EQ(Exists(t.src + "/a.txt"), c.a == "old-a");
      EXPECT_EQ(Exists(t.src + "/b.txt"), c.b == "old-b");
    }
  }
  // Without a question asked, nothing is replaced.
  Tree t;
  WriteText(t.dst + "/a.txt", "old-a");
  // With no askReplace callback a conflict is skipped, and a move then keeps its source.
  const TransferResult r = TransferItems({t.src + "/a.txt"}, t.dst, true, {});
  EXPECT_EQ(r.skipped, 1);
  EXPECT_EQ(ReadText(t.dst + "/a.txt"), "old-a");
  EXPECT_TRUE(Exists(t.src + "/a.txt"));
  // A file never replaces a folder.
  ::mkdir((t.dst + "/b.txt").c_str(), 0755);
  TransferCallbacks yes;
  yes.askReplace = [](const std::string&, const std::string&) { return ConflictAnswer::Replace; };
  // Even when the answer is Replace, a file onto an existing folder fails with EISDIR.
  EXPECT_EQ(TransferItems({t.src + "/b.txt"}, t.dst, false, yes).error, EISDIR);
}

TEST(FileTransfer, FoldersMergeIntoExistingFolders) {
  Tree t;
  ::mkdir((t.dst + "/sub").c_str(), 0755);
  WriteText(t.dst + "/sub/c.txt", "old-c");
  WriteText(t.dst + "/sub/keep.txt", "keep");
  TransferCallbacks cb;
  int asked = 0;
  cb.askReplace = [&](const std::string&, const std::string& target) {
    ++asked;
    EXPECT_EQ(target, t.dst + "/sub/c.txt");
    return ConflictAnswer::Replace;
  };
  // Only c.txt collides, so one question is asked; keep.txt, which only the target has, survives
  // the merge.
  const TransferResult r = TransferItems({t.src + "/sub"}, t.dst, true, cb);
  EXPECT_EQ(r.error, 0) << r.failedPath;
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(ReadText(t.dst + "/sub/c.txt"), "charlie");
  EXPECT_EQ(ReadText(t.dst + "/sub/keep.txt"), "keep");
  EXPECT_EQ(ReadText(t.dst + "/sub/deep/d.txt"), std::string(200000, 'd'));
  EXPECT_FALSE(Exists(t.src + "/sub"));
}

TEST(FileTransfer, CancelledCopyLeavesNoPartOfAFile) {
  Tree t;
  TransferCallbacks cb;
  int calls = 0;
  // Cancel in the middle of the big file's blocks.
  cb.progress = [&](const TransferProgress& p) {
    ++calls;
    // Returning false cancels once more than 70000 bytes of d.txt are done, several blocks into
    // the file.
    return !(p.current == t.src + "/sub/deep/d.txt" && p.bytesDone > 70000);
  };
  const TransferResult r = TransferItems({t.src + "/sub"}, t.dst, false, cb);
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(r.error, 0);
  // A cancelled file appears neither under its final name nor as a temporary one; earlier files
  // may remain.
  EXPECT_FALSE(Exists(t.dst + "/sub/deep/d.txt"));
  EXPECT_EQ(TemporaryFilesIn(t.dst + "/sub/deep"), 0);
  EXPECT_EQ(ReadText(t.src + "/sub/deep/d.txt"), std::string(200000, 'd'));
  EXPECT_GT(calls, 2);
}

TEST(FileTransfer, MoveAcrossFileSystemsCopiesThenRemoves) {
  // /dev/shm is a memory file system on most machines.
  TempDir local;
  // mkdtemp fills in the X's inside pattern itself, which is why it is a writable array.
  char pattern[] = "/dev/shm/lmx-transfer-XXXXXX";
  if (!::mkdtemp(pattern)) GTEST_SKIP() << "no /dev/shm to move across file systems";
  const std::string other = pattern;
  // Without a second file system the copy-then-remove path cannot be reached, so the folder is
  // removed and the case skipped.
  if (SameFileSystem(local.path(), other)) {
    test::RunCommand("rm -rf '" + other + "'");
    GTEST_SKIP() << "/dev/shm is on the same file system as the test folder";
  }
  Tree t;
  TransferCallbacks cb;
  bool cancel = false;
  // cancel is false on the first run, so that move completes.
  cb.progress = [&](const TransferProgress& p) { return !(cancel && p.bytesDone > 70000); };
  TransferResult r = TransferItems({t.src + "/a.txt", t.src + "/sub"}, other, true, cb);
  EXPECT_EQ(r.error, 0) << r.failedPath;
  EXPECT_EQ(ReadText(other + "/a.txt"), "alpha");
  EXPECT_EQ(ReadText(other + "/sub/deep/d.txt"), std::string(200000, 'd'));
  EXPECT_FALSE(Exists(t.src + "/sub"));
  EXPECT_FALSE(Exists(t.src + "/a.txt"));

  // Cancelled in the middle of a file: the source file stays whole and no
  // partial file is left at the target.
  cancel = true;
  // sub moves back from the other file system into src, which no longer holds a sub.
  r = TransferItems({other + "/sub"}, t.src, true, cb);
  EXPECT_TRUE(r.cancelled);
  // The source is removed only after its copy completes, so a cancel keeps it whole.
  EXPECT_EQ(ReadText(other + "/sub/deep/d.txt"), std::string(200000, 'd'));
  EXPECT_FALSE(Exists(t.src + "/sub/deep/d.txt"));
  EXPECT_EQ(TemporaryFilesIn(t.src + "/sub/deep"), 0);
  test::RunCommand("rm -rf '" + other + "'");
}

TEST(FileTransfer, DeleteToTrashOrForGood) {
  Tree t;
  const std::string data = t.dir.file("data");
  // XDG_DATA_HOME places the trash inside the temporary folder: files go to Trash/files, and a
  // matching .trashinfo goes to Trash/info.
  ASSERT_EQ(::setenv("XDG_DATA_HOME", data.c_str(), 1), 0);
  TransferResult r = DeleteItems({t.src + "/a.txt", t.src + "/sub"}, true, {});
  EXPECT_EQ(r.error, 0) << r.failedPath;
  EXPECT_FALSE(Exists(t.src + "/a.txt"));
  EXPECT_EQ(ReadText(data + "/Trash/files/a.txt"), "alpha");
  EXPECT_EQ(ReadText(data + "/Trash/files/sub/deep/d.txt"), std::string(200000, 'd'));
  EXPECT_TRUE(Exists(data + "/Trash/info/sub.trashinfo"));

  // For good, a symbolic link to a folder goes without its target's contents.
  ASSERT_EQ(::symlink(t.dst.c_str(), t.dir.file("to-dst").c_str()), 0);
  WriteText(t.dst + "/keep.txt", "keep");
  // Deleting the link for good removes only the link; keep.txt in its target must survive.
  r = DeleteItems({t.src + "/b.txt", t.dir.file("to-dst")}, false, {});
  EXPECT_EQ(r.error, 0);
  EXPECT_FALSE(Exists(t.src + "/b.txt"));
  EXPECT_FALSE(Exists(t.dir.file("to-dst")));
  EXPECT_EQ(ReadText(t.dst + "/keep.txt"), "keep");
  // RemoveTree returns 0 on success and removes the folder itself too.
  EXPECT_EQ(RemoveTree(t.src), 0);
  EXPECT_FALSE(Exists(t.src));
  // An item that does not exist is reported as ENOENT.
  EXPECT_EQ(DeleteItems({t.dir.file("missing")}, false, {}).error, ENOENT);
  ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace lmx
