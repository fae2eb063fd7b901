# send queue and attachments
