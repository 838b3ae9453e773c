/*
 * Defines the one logging category that the storage code shares.
 */
#include "StorageLog.h"

Q_LOGGING_CATEGORY(lcStorage, "cardwick.storage")
