# sources of the chat side of the development service
