#pragma once
// Trees built beside the ones they replace: a bundle is made whole under a
// hidden temporary name in the same folder, then takes the old one's place
// in one step, so that the user finds the old bundle or the new one, never a
// mix, whenever the run stops. Temporary names are those of the file
// services: a name left by a writer that is gone is known as such and taken
// away by the next run.

#include <QString>

namespace Staging {

// A path in the folder of `target`, under a temporary name held by this
// process for its whole life.
QString SiblingName(const QString &target);

// Puts the tree at `staged` in the place of `target` in one step: the two
// are exchanged, or `staged` is renamed when nothing stands at `target`.
// Afterwards `staged` names what stood at `target`, if anything; `swapped`
// tells whether something did. False with `err` when nothing changed.
bool Exchange(const QString &staged, const QString &target, bool &swapped, int &err);

// Moves `target` aside in one rename, to `aside`. False with `err` when it
// stays.
bool MoveAside(const QString &target, QString &aside, int &err);

// Puts what MoveAside moved back under its name, unless something has
// taken that name since. False with `err` when it stays aside.
bool MoveBack(const QString &aside, const QString &target, int &err);

// Makes the folder `path` (its folder must exist). False with `err`.
bool MakeFolder(const QString &path, int &err);

// Removes a file, link or folder with everything below it, never following
// a link. False when something stayed.
bool RemoveTree(const QString &path);

// Removes what writers that are gone left in the folder `dir` under
// temporary names (files, links, folders), and their lock files.
void RemoveLeftovers(const QString &dir);

// Copies into the tree `into` what the tree `from` holds and `into` has no
// place for yet, `skip` (relative) apart: folders are made, files are hard
// links to the same data, links are made again with the same target. An
// entry of `into` wins over one of `from` whatever their kinds; a file where
// `from` has a folder keeps everything below that folder out. Temporary
// names of writers that are gone are not carried. The folders changed are
// flushed to the disk. Every link must still lead inside `into` once the
// old entries are in: a carried link that does not is left out, and a link
// of the new tree that does not fails with ELOOP, the link in `failed` and
// its target in `linkTarget`. False with the entry (relative) and `err` on
// failure.
bool CarryOver(const QString &from, const QString &into, const QString &skip, QString &failed,
               int &err, QString *linkTarget = nullptr);

// Flushes the folder at `dir` (the new names it holds) to the disk.
bool FlushFolder(const QString &dir);

// A file at `path` holding `content`, on the disk with its name before the
// answer.
bool MakeDurableFile(const QString &path, const QByteArray &content, int &err);

} // namespace Staging
