// Locks of the table engine: the open mode of a table file and the
// one-byte record and append locks of shared tables.
//
// An exclusive open holds flock(LOCK_EX) on the table file, a shared open
// flock(LOCK_SH), both taken without waiting, so a second exclusive open
// fails even within this process (flock belongs to the open file
// description). Record and append locks are one-byte open-file-description
// locks (fcntl F_OFD_SETLK) beyond the data, at the offsets other xBase
// engines use (FORMAT.md, "Locks"); they conflict with other processes'
// POSIX and OFD locks on the same bytes and with this process's other opens
// of the same file. None of these calls waits.
#pragma once

#include <cstdint>

#include "platform/rdd/dbf.h"
#include "platform/rdd/status.h"

namespace rdd {

enum class OpenLock { Shared, Exclusive };

// Takes the open-mode lock on fd. Fails with Locked when another open holds
// a conflicting one, IOError (osCode = errno) on any other failure.
Status lockOpenMode(int fd, OpenLock mode);

// The byte locked for record recno (from 1), and the append lock's byte.
uint64_t recordLockOffset(const DbfHeader& h, uint32_t recno);
uint64_t appendLockOffset(const DbfHeader& h);

// Locks one byte at off: a write lock when writable, else a read lock.
// Fails with Locked when another holder has it, IOError on other failures.
Status lockByte(int fd, uint64_t off, bool writable);
// Locks one byte at off, waiting while another holder has it (a compound
// index's byte, held only for the length of one read or update).
Status waitLockByte(int fd, uint64_t off, bool write);
// Releases the byte at off (nothing when it was not locked).
void unlockByte(int fd, uint64_t off);

// Whether any other open file description holds a lock conflicting with a
// write lock on the byte at off (for tests and diagnostics).
bool byteLockedElsewhere(int fd, uint64_t off);

}  // namespace rdd
