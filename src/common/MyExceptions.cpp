/*
 * Stores each message twice, so what() needs no conversion.
 */
#include "common/MyExceptions.h"

Exception::Exception(const QString &Message) : FMessage(Message), FWhat(Message.toStdString()) {}
